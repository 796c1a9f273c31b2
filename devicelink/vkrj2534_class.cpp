// Device object: logging, name tables, the receive queue and the request/response exchange.
#include "devicelink/vkrj2534_class.h"

#include <cstdarg>

#include "runtime/psystem.h"

using orvane::device::ClassifyErrorResponse;
using orvane::device::ErrorClass;

// Construction leaves the object closed with no data port and the sequence counter at
// FirstSequenceNumber, and opens the receive queue so that the later append, scan and consume
// calls have a queue to work on.
VKRJ2534Class::VKRJ2534Class()
    : ProtocolRevision(1), IsOpen(false), DeviceID(0), DeviceType(0), logSink_(nullptr), logUserData_(0),
      verbose_(false), dataPort_(nullptr), lastReceiveTimeMs_(0), sendBuffer_(), framedLength_(0),
      framedSequenceNumber_(0), nextSequenceNumber_(FirstSequenceNumber) {
    receiveQueue_.OpenFifo();
}

VKRJ2534Class::~VKRJ2534Class() {
    // ResetSession runs before the queue is closed because its SetDataPort call clears the receive
    // queue, so the queue must still be open at that point; it also deletes the data port and
    // every connected channel.
    ResetSession();
    receiveQueue_.Close();
}

// ---- Logging ---------------------------------------------------------------------------------------

void VKRJ2534Class::SetLogSink(LogSinkCallback callback, uintptr_t userData, bool verbose) {
    // The three values are set together; verbose_ affects only DumpPassThruMsg, while LogMessage
    // depends only on IsLogEnabled.
    logSink_ = callback;
    logUserData_ = userData;
    verbose_ = verbose;
}

void VKRJ2534Class::LogMessage(const PWChar* format, ...) {
    // A null format or disabled logging returns before any formatting work, so callers can log
    // freely without checking first.
    if (!format || !IsLogEnabled()) return;
    PWideString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    // The sink receives the formatted text's buffer, which belongs to the local string and lasts
    // only for the duration of this call.
    logSink_(logUserData_, text.GetBuffer());
}

void VKRJ2534Class::DumpPassThruMsg(const PASSTHRU_MSG* message) {
    // Message dumps need both verbose mode and an enabled sink, because they produce one log line
    // per field.
    if (!verbose_ || !IsLogEnabled()) return;
    LogMessage(u"DumpPassThruMsg()");
    LogMessage(u"Dumping PASSTHRU_MSG:");
    if (!message) {
        LogMessage(u"PASSTHRU_MSG is NULL!");
        return;
    }
    LogMessage(u"\tProtocolID: %u", message->ProtocolID);
    LogMessage(u"\tRxStatus: 0x%08X", message->RxStatus);
    LogMessage(u"\tTxFlags: 0x%08X", message->TxFlags);
    LogMessage(u"\tTimestamp: 0x%08X", message->Timestamp);
    LogMessage(u"\tDataSize: 0x%08X", message->DataSize);
    LogMessage(u"\tExtraDataIndex: 0x%08X", message->ExtraDataIndex);
    // A DataSize beyond the record's data is the caller's error; never read past the record.
    const uint32_t size =
        message->DataSize < PASSTHRU_MSG_DATA_SIZE ? message->DataSize : PASSTHRU_MSG_DATA_SIZE;
    PWideString bytes;
    PWideString cell;
    // Each byte becomes a "0xAB " cell with a trailing space, so a DataSize of 3 holding 01 02 03
    // logs "0x01 0x02 0x03 ".
    for (uint32_t i = 0; i < size; ++i) {
        cell.Format(u"0x%02X ", message->Data[i]);
        bytes.Append(cell);
    }
    LogMessage(u"\tData: %s", bytes.GetBuffer());
}

// ---- Session ---------------------------------------------------------------------------------------

void VKRJ2534Class::ResetSession() {
    // Passing null deletes the current port and empties the receive queue, so no bytes from the
    // old connection survive the reset.
    SetDataPort(nullptr);
    nextSequenceNumber_ = FirstSequenceNumber;
    ProtocolRevision = 1;
    framedLength_ = 0;
    framedSequenceNumber_ = 0;
    IsOpen = false;
    DeviceID = 0;
    // connectedChannels_ holds owning pointers stored as void*. Each one is cast back and deleted,
    // and the array is then replaced by an empty one so that no freed pointer stays listed.
    for (uint32_t i = 0; i < connectedChannels_.GetCount(); ++i)
        delete static_cast<VKRJ2534ConnectedChannel*>(*connectedChannels_.ElementAt(i));
    connectedChannels_ = PArray<void*>();
    lastErrorDescription_.Clear();
    FirmwareVersion.Clear();
    ManufacturerName.Clear();
    ProductName.Clear();
    ModelNumber.Clear();
    SerialNumber.Clear();
    HardwareId.Clear();
    DeviceType = 0;
}

// This is a linear search that returns on the first channel with the given ID. An empty list gives
// false.
bool VKRJ2534Class::IsConnectedChannel(uint32_t channelId) const {
    for (uint32_t i = 0; i < connectedChannels_.GetCount(); ++i) {
        const VKRJ2534ConnectedChannel* channel =
            static_cast<const VKRJ2534ConnectedChannel*>(*connectedChannels_.ElementAt(i));
        if (channel->ChannelID == channelId) return true;
    }
    return false;
}

// ---- Data port -------------------------------------------------------------------------------------

void VKRJ2534Class::SetDataPort(PDataPort* port) {
    // Passing the port that is already held does not delete it; any other value deletes the old
    // port and takes ownership of the new one, including null.
    if (port != dataPort_) {
        delete dataPort_;
        dataPort_ = port;
    }
    // The queue is cleared even when the same port is passed again, so every call to this method
    // drops any partly received packet.
    ClearReceiveQueue();
}

void VKRJ2534Class::ClearReceiveQueue() {
    receiveQueue_.Clear();
}

// ---- Receive side ----------------------------------------------------------------------------------

uint32_t VKRJ2534Class::GetReceiveQueueSize() {
    int64_t size = 0;
    // If the size cannot be read, or a negative size is reported, the result is 0, so callers
    // treat the queue as empty.
    if (receiveQueue_.GetSize(size) != PFileOk || size < 0) return 0;
    return static_cast<uint32_t>(size);
}

bool VKRJ2534Class::AppendToReceiveQueue(const uint8_t* data, uint32_t length) {
    // The timestamp is taken before the zero-length check, so even an empty successful read counts
    // as activity and holds off the stale-buffer purge in IsCommandPacketInReceiveQueue.
    lastReceiveTimeMs_ = PGetMonotonicMs();
    if (length == 0) return true;
    uint32_t written = 0;
    // Success requires the whole chunk to be written; a short write reports failure.
    return receiveQueue_.Write(data, length, written) == PFileOk && written == length;
}

bool VKRJ2534Class::ReadDataPortIntoReceiveQueue(uint32_t timeoutMs) {
    if (!dataPort_) return false;
    uint8_t buffer[ReadChunkSize];
    uint32_t count = 0;
    // On a failed read the method returns before AppendToReceiveQueue, so lastReceiveTimeMs_ is
    // not refreshed and the queue is left unchanged.
    if (!dataPort_->ReadData(buffer, ReadChunkSize, &count, timeoutMs)) return false;
    if (count > ReadChunkSize) count = ReadChunkSize; // a port never reports more than it was given room for
    return AppendToReceiveQueue(buffer, count);
}

bool VKRJ2534Class::IsCommandPacketInReceiveQueue() {
    uint32_t size = GetReceiveQueueSize();
    const uint8_t* data = receiveQueue_.GetData();
    if (size == 0 || !data) return false;

    // ScanReceiveQueue reports how many leading bytes cannot begin a packet and whether a complete
    // packet follows them.
    ReceiveQueueScan scan = ScanReceiveQueue(data, size);
    if (scan.junkBytes > 0) {
        LogMessage(u"IsCommandPacketInReceiveQueue() Skipping %u bytes of junk data.", scan.junkBytes);
        // The junk is removed from the front so that the next packet starts at the head of the
        // queue, where ExtractCommandPacketFromReceiveQueue expects it. The local size is reduced
        // to match.
        receiveQueue_.Consume(scan.junkBytes);
        size -= scan.junkBytes;
    }
    if (scan.complete) return true;
    if (size == 0) return false;

    const uint64_t now = PGetMonotonicMs();
    // The buffer is treated as stale if the clock reads earlier than the last append, or if more
    // than StaleReceiveMs has passed since that append. For example, with the last append at 1000
    // ms, a partial frame is dropped once now exceeds 1000 + StaleReceiveMs, so a truncated frame
    // cannot block the queue forever.
    const bool stale = now < lastReceiveTimeMs_ || now - lastReceiveTimeMs_ > StaleReceiveMs;
    if (stale) {
        LogMessage(u"IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer.");
        ClearReceiveQueue();
    }
    return false;
}

bool VKRJ2534Class::ExtractCommandPacketFromReceiveQueue() {
    const uint32_t size = GetReceiveQueueSize();
    const uint8_t* data = receiveQueue_.GetData();
    if (!data) return false;
    // Decoding overwrites lastReceivedPacket_, so a pointer returned earlier by
    // ReceiveByteProtocolCommandPacket now shows the new packet.
    DecodedPacketInfo info = DecodeCommandPacket(data, size, &lastReceivedPacket_);
    if (info.check == CommandPacketIncomplete) return false; // only called on a complete packet
    if (info.invalidLength)
        LogMessage(
            u"ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid length! "
            u"CRC and/or other errors will likely follow!");
    // The decoded bytes are consumed even when the checksum or address is wrong, so a bad packet
    // is discarded rather than decoded again on the next pass.
    receiveQueue_.Consume(info.consumed);
    LogExtractedPacket();
    if (info.check == CommandPacketBadChecksum) {
        LogMessage(u"ExtractCommandPacketFromReceiveQueue() Checksum failed!");
        return false;
    }
    if (info.check == CommandPacketWrongAddress) {
        LogMessage(u"ExtractCommandPacketFromReceiveQueue() Wrong address!");
        return false;
    }
    LogMessage(u"ExtractCommandPacketFromReceiveQueue() Success!");
    return true;
}

void VKRJ2534Class::LogExtractedPacket() {
    if (!IsLogEnabled()) return;
    const CommandPacket& p = lastReceivedPacket_;
    LogMessage(u"ExtractCommandPacketFromReceiveQueue() Extracted command packet:");
    LogMessage(u"StartOfFrame: 0x%04X", p.StartOfFrame);
    LogMessage(u"PacketLength: 0x%04X", p.PacketLength);
    LogMessage(u"SequenceNumber: 0x%04X", p.SequenceNumber);
    LogMessage(u"Flags: 0x%04X", p.Flags);
    LogMessage(u"SourceAddress: 0x%02X", p.SourceAddress);
    LogMessage(u"DestinationAddress: 0x%02X", p.DestinationAddress);
    LogMessage(u"Command: 0x%04X [%s]", p.Command, GetCommandName(p.Command));
    LogMessage(u"DataLength: 0x%04X", static_cast<uint32_t>(p.Data.size()));
    // Each byte is split into two nibbles that index this table, so 0x3C is logged as " 3C".
    static const PWChar hex[] = u"0123456789ABCDEF";
    PWideString bytes;
    for (uint8_t b : p.Data) {
        bytes.Append(u' ');
        bytes.Append(hex[b >> 4]);
        bytes.Append(hex[b & 0x0F]);
    }
    LogMessage(u"Data[]:%s", bytes.GetBuffer());
    LogMessage(u"Checksum: 0x%04X", p.Checksum);
}

const CommandPacket* VKRJ2534Class::ReceiveByteProtocolCommandPacket(uint32_t timeoutMs) {
    LogMessage(u"ReceiveByteProtocolCommandPacket() Timeout = %u", timeoutMs);
    PStopwatch stopwatch;
    stopwatch.Start();
    // Each pass either extracts a queued packet or reads one chunk using the time that remains. A
    // failed extraction, such as a bad checksum, goes round again with whatever stays in the
    // queue.
    for (;;) {
        if (IsCommandPacketInReceiveQueue()) {
            if (ExtractCommandPacketFromReceiveQueue()) return &lastReceivedPacket_;
        } else if (!dataPort_) {
            // Nothing queued and nowhere to read from: waiting cannot bring a packet.
            return nullptr;
        } else if (!ReadDataPortIntoReceiveQueue(stopwatch.GetRemainingMs(timeoutMs)) &&
                   dataPort_->HasFailed()) {
            // The device is gone (the port has logged why): every further read fails at once, so
            // waiting out the time-out would only spin.
            LogMessage(u"ReceiveByteProtocolCommandPacket() Data port has failed!");
            return nullptr;
        }
        // The time-out is checked after every step, so a time-out of 0 still allows one scan and
        // one read call with 0 ms to wait.
        if (stopwatch.GetRemainingMs(timeoutMs) == 0) return nullptr;
    }
}

// ---- Send side -------------------------------------------------------------------------------------

bool VKRJ2534Class::BuildByteProtocolCommandSendBuffer(uint16_t command, const uint8_t* data, uint32_t length,
                                                       uint32_t packetType) {
    const uint32_t total = length + CommandPacketOverhead;
    if (length > CommandPacketMaxData || total > SendBufferSize) {
        LogMessage(u"BuildByteProtocolCommandSendBuffer() Packet is too big for send buffer!");
        return false;
    }
    uint16_t sequence;
    // A sequenced packet takes nextSequenceNumber_ without advancing it. SendByteProtocolCommand
    // advances it only after a successful send, so a failed build or send reuses the same number.
    // Out-of-band packets always carry 0.
    if (packetType == PacketTypeSequenced) {
        sequence = nextSequenceNumber_;
    } else if (packetType == PacketTypeOutOfBand) {
        sequence = 0;
    } else {
        LogMessage(u"BuildByteProtocolCommandSendBuffer() Unknown packet type!");
        return false;
    }
    uint32_t framed = 0;
    if (!FrameCommandPacket(sequence, command, data, length, sendBuffer_, SendBufferSize, &framed)) {
        LogMessage(u"BuildByteProtocolCommandSendBuffer() Packet is too big for send buffer!");
        return false;
    }
    // The frame length and sequence number are recorded only after framing succeeds;
    // SendByteProtocolCommandBuffer sends exactly framedLength_ bytes of sendBuffer_.
    framedLength_ = framed;
    framedSequenceNumber_ = sequence;
    return true;
}

bool VKRJ2534Class::SendByteProtocolCommandBuffer() {
    if (!dataPort_) {
        LogMessage(u"SendByteProtocolCommandBuffer() Data port is NULL!");
        return false;
    }
    // Up to WriteAttempts writes are tried, with a WriteRetryDelayMs pause after each failure that
    // does not mark the port as failed.
    for (uint32_t attempt = 0; attempt < WriteAttempts; ++attempt) {
        if (dataPort_->WriteData(sendBuffer_, framedLength_)) return true;
        LogMessage(u"SendByteProtocolCommandBuffer() Write error!");
        if (dataPort_->HasFailed()) {
            // A port whose device is gone fails every write: trying again cannot help.
            LogMessage(
                u"SendByteProtocolCommandBuffer() Data port has failed, closing data port connection!");
            DeleteDataPort();
            return false;
        }
        PSleep(WriteRetryDelayMs);
    }
    LogMessage(
        u"SendByteProtocolCommandBuffer() Write failed after five attempts, closing data port connection!");
    DeleteDataPort();
    return false;
}

const CommandPacket* VKRJ2534Class::SendByteProtocolCommand(uint16_t command, const uint8_t* data,
                                                            uint32_t length, uint32_t packetType,
                                                            uint32_t responseTimeoutMs) {
    LogMessage(u"SendByteProtocolCommand() Command = 0x%04X [%s] DataLength = %u ResponseTimeout = %u",
               command, GetCommandName(command), length, responseTimeoutMs);
    if (!BuildByteProtocolCommandSendBuffer(command, data, length, packetType)) {
        LogMessage(u"SendByteProtocolCommand() Failed to build send buffer!");
        return nullptr;
    }
    // Replies are matched against this sequence number, which is the one placed in the frame and
    // not the counter that is advanced below.
    const uint16_t framedSequence = framedSequenceNumber_;
    bool advanced = false;

    for (uint32_t attempt = 0; attempt < RequestAttempts; ++attempt) {
        if (attempt > 0) LogMessage(u"SendByteProtocolCommand() Response not received, retrying...");
        // A failed send uses up an attempt and skips waiting for a reply, since nothing was sent.
        if (!SendByteProtocolCommandBuffer()) continue;
        // The counter advances at most once per request and only for sequenced frames, so resends
        // carry the same number. At LastSequenceNumber it wraps to FirstSequenceNumber.
        if (!advanced && framedSequence != 0) {
            advanced = true;
            nextSequenceNumber_ = nextSequenceNumber_ >= LastSequenceNumber
                                      ? uint16_t(FirstSequenceNumber)
                                      : uint16_t(nextSequenceNumber_ + 1);
        }

        PStopwatch stopwatch;
        stopwatch.Start();
        bool nextAttempt = false;
        // Replies that belong to other requests are skipped, and waiting continues with the time
        // left in this attempt's responseTimeoutMs.
        while (!nextAttempt) {
            const CommandPacket* packet =
                ReceiveByteProtocolCommandPacket(stopwatch.GetRemainingMs(responseTimeoutMs));
            if (!packet && dataPort_ && dataPort_->HasFailed()) {
                // No answer can come any more; the next request finds no port and fails at once.
                LogMessage(
                    u"SendByteProtocolCommand() Data port has failed, closing data port connection and "
                    u"returning NULL!");
                DeleteDataPort();
                return nullptr;
            }
            if (packet) {
                LogMessage(
                    u"SendByteProtocolCommand() Received response with sequence number 0x%04X and command "
                    u"0x%04X.",
                    packet->SequenceNumber, packet->Command);
                // The mask removes the bits outside the sequence field, so flag bits do not
                // prevent a match.
                const uint16_t echoed = packet->SequenceNumber & orvane::device::kSequenceNumberMask;
                const bool sequenceMatches =
                    (packetType == PacketTypeOutOfBand && echoed == 0) || echoed == framedSequence;
                // An accepted reply must match both the sequence and the command; error responses
                // carry kErrorResponseBit in Command and so fall through to the checks below.
                if (sequenceMatches && packet->Command == command) {
                    LogMessage(u"SendByteProtocolCommand() Done!");
                    return packet;
                }
                if (packet->Command & orvane::device::kErrorResponseBit) {
                    LogMessage(u"SendByteProtocolCommand() Got an error response command.");
                    switch (ClassifyErrorResponse(packet->Command)) {
                        case ErrorClass::Transmission: {
                            LogMessage(
                                u"SendByteProtocolCommand() This is a transmission error, retrying...");
                            // The wait is the larger of responseTimeoutMs and MinimumRetryDelayMs.
                            // For example, a 20 ms time-out below the minimum sleeps for the
                            // minimum. The port is then flushed, and the continue ends the inner
                            // loop so the outer loop resends the same frame.
                            PSleep(responseTimeoutMs > MinimumRetryDelayMs ? responseTimeoutMs
                                                                           : MinimumRetryDelayMs);
                            if (dataPort_) dataPort_->FlushData();
                            nextAttempt = true;
                            continue;
                        }
                        case ErrorClass::Command:
                            // A command error ends the request only when it echoes this request's
                            // sequence; otherwise waiting goes on.
                            if (echoed == framedSequence) {
                                LogMessage(
                                    u"SendByteProtocolCommand() This is a command error, returning NULL!");
                                return nullptr;
                            }
                            LogMessage(
                                u"SendByteProtocolCommand() This error response command was for some other "
                                u"request.");
                            break;
                        case ErrorClass::Sequence:
                            // Sequence errors are ignored for out-of-band requests (sequence 0);
                            // for a sequenced request they drop the port and end the request.
                            if (framedSequence == 0) {
                                LogMessage(
                                    u"SendByteProtocolCommand() Received sequence number error response to "
                                    u"out-of-band packet, ignoring...");
                                break;
                            }
                            LogMessage(u"SendByteProtocolCommand() This is a sequence number error, closing "
                                       u"data port "
                                       u"connection and returning NULL!");
                            DeleteDataPort();
                            return nullptr;
                        default:
                            LogMessage(u"SendByteProtocolCommand() Unknown error. Returning NULL!");
                            return nullptr;
                    }
                }
            }
            // A missing port or an expired time-out ends this attempt, and the outer loop then
            // resends the frame if attempts remain.
            if (!dataPort_ || stopwatch.GetElapsedMs() >= responseTimeoutMs) nextAttempt = true;
        }
    }
    // All RequestAttempts were used without an accepted reply.
    return nullptr;
}
