// Channel-level I/O controls (configuration, vehicle bus initialisation, buffer clearing, the
// functional message lookup table, J1850 and CAN statistics) and the flattening of PASSTHRU_MSG.
//
// Each handler first requires an open device and a connected channel. Nothing opens a channel in
// this system, so they answer ERR_INVALID_DEVICE_ID while the device is closed and
// ERR_INVALID_CHANNEL_ID while it is open; the exchanges behind those checks serve a channel once
// one exists.
#include <cstddef>
#include <cstring>

#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_flatten.h"
#include "devicelink/vkrj2534_ioctl_util.h"

using vkrj2534::IoctlHandler;
using vkrj2534::IoctlRequest;
using vkrj2534::ResponseReader;

namespace {

// Every device exchange in this file waits at most this long for the answer; it is passed as the
// time-out of each Exchange call.
const uint32_t kIoctlTimeoutMs = 500;

// Fields of each flatten form, in order.
enum Field { ProtocolId, RxStatus, TxFlags, Timestamp, DataSize, ExtraDataIndex };
// One wire layout of a PASSTHRU_MSG: width is the byte count of each header field, fields and
// count list which members go out and in what order, transmit marks the TX forms and full marks
// the form that carries every member.
struct Form {
    uint32_t width;
    const Field* fields;
    uint32_t count;
    bool transmit;
    bool full;
};
// The order in these lists is the order of the fields on the wire, so reordering them changes the
// byte layout both ways.
const Field kFull[] = {ProtocolId, RxStatus, TxFlags, Timestamp, DataSize, ExtraDataIndex};
const Field kTransmit[] = {ProtocolId, TxFlags, DataSize};
const Field kReceive[] = {ProtocolId, RxStatus, Timestamp, DataSize, ExtraDataIndex};
// Indexed by flatten type, so the entries must follow PASSTHRU_MSG_FLATTEN_*: 0 full at 4 bytes,
// then TX and RX pairs at 4, 1 and 2 bytes.
const Form kForms[] = {
    {4, kFull, 6, false, true},     {4, kTransmit, 3, true, false}, {4, kReceive, 5, false, false},
    {1, kTransmit, 3, true, false}, {1, kReceive, 5, false, false}, {2, kTransmit, 3, true, false},
    {2, kReceive, 5, false, false},
};
// Seven forms; any type byte or flatten type at or above this is refused before kForms is indexed.
const uint32_t kFormCount = sizeof(kForms) / sizeof(kForms[0]);

// Maps a field tag to its member so one loop can pack or unpack every form; the default case
// serves ExtraDataIndex.
uint32_t* FieldOf(PASSTHRU_MSG* m, Field f) {
    switch (f) {
        case ProtocolId:
            return &m->ProtocolID;
        case RxStatus:
            return &m->RxStatus;
        case TxFlags:
            return &m->TxFlags;
        case Timestamp:
            return &m->Timestamp;
        case DataSize:
            return &m->DataSize;
        default:
            return &m->ExtraDataIndex;
    }
}

// Tolerates a null log object; the text goes in as a "%s" argument so any percent sign in it is
// not read as a format.
void Log(VKRJ2534Class* log, const PWChar* text) {
    if (log) log->LogMessage(u"%s", text);
}

} // namespace

// ---- Flattening ------------------------------------------------------------------------------------

bool FlattenPassThruMsgStructureToEndOfMemoryBuffer(VKRJ2534Class* log, PFileMemoryBuffer& file,
                                                    const PASSTHRU_MSG* message, uint32_t flattenType) {
    // Logged before the type is checked, so an unknown type still shows up in the log.
    if (log) log->LogMessage(u"Flattening PASSTHRU_MSG using flatten type: 0x%02X", flattenType);
    if (flattenType >= kFormCount) {
        Log(log, u"FlattenPassThruMsgStructureToEndOfMemoryBuffer() Unknown flatten type!");
        return false;
    }
    if (!message) return false;
    const Form& form = kForms[flattenType];
    // A DataSize that the form cannot carry, or that reaches past the record, would make the
    // announced length disagree with the bytes that follow.
    const uint64_t widthLimit = form.width == 4 ? 0xFFFFFFFFull : (1ull << (8 * form.width)) - 1;
    if (message->DataSize > PASSTHRU_MSG_DATA_SIZE || message->DataSize > widthLimit) {
        Log(log,
            u"FlattenPassThruMsgStructureToEndOfMemoryBuffer() Data size does not fit the flatten type!");
        return false;
    }
    // One type byte plus at most six 4-byte fields; the full form fills all 25 bytes.
    uint8_t header[1 + 6 * 4];
    uint32_t length = 0;
    header[length++] = static_cast<uint8_t>(flattenType);
    // FieldOf takes a non-const message; the fields are only read here.
    PASSTHRU_MSG& m = const_cast<PASSTHRU_MSG&>(*message);
    for (uint32_t i = 0; i < form.count; ++i) {
        const uint32_t value = *FieldOf(&m, form.fields[i]);
        // Most significant byte first; fields other than DataSize are not range-checked, so only
        // their low width bytes go out. ProtocolID 5 at width 2 becomes 0x00 0x05.
        for (uint32_t b = form.width; b > 0; --b)
            header[length++] = static_cast<uint8_t>(value >> (8 * (b - 1)));
    }
    uint32_t written = 0;
    // The header must land whole before the data follows; a short write counts as failure.
    if (file.Write(header, length, written) != PFileOk || written != length) return false;
    // A zero-length message is just its header; no data write is made.
    if (message->DataSize == 0) return true;
    written = 0;
    return file.Write(message->Data, message->DataSize, written) == PFileOk && written == message->DataSize;
}

// Reads one flattened message starting at position in the packet data, caps DataSize at both
// maximum and the record's capacity, and reports through next the offset just past the message so
// a caller can read on.
bool UnflattenPassThruMsgStructureFromProtocolCommand(VKRJ2534Class* log, const CommandPacket& packet,
                                                      PASSTHRU_MSG* message, uint32_t maximum,
                                                      uint32_t position, uint32_t* next) {
    const std::vector<uint8_t>& data = packet.Data;
    // A null target or a position at or past the end yields false with the message untouched.
    if (!message || position >= data.size()) return false;
    const uint32_t type = data[position];
    if (type >= kFormCount) {
        Log(log, u"UnflattenPassThruMsgStructureFromProtocolCommand() Unknown unflatten type!");
        return false;
    }
    const Form& form = kForms[type];
    // Kept 64-bit so at + width and at + DataSize cannot wrap before they are compared with the
    // data size.
    uint64_t at = position + 1;
    PASSTHRU_MSG result;
    // Only the header members are zeroed; Data is copied straight from the packet into message
    // later. Members a form does not carry thus stay zero.
    std::memset(&result, 0, offsetof(PASSTHRU_MSG, Data));
    for (uint32_t i = 0; i < form.count; ++i) {
        // Each field must lie wholly inside the packet, otherwise the read fails.
        if (at + form.width > data.size()) return false;
        uint32_t value = 0;
        // Big-endian assembly: bytes 0x01 0x2C at width 2 give 300.
        for (uint32_t b = 0; b < form.width; ++b)
            value = (value << 8) | data[at + b];
        at += form.width;
        *FieldOf(&result, form.fields[i]) = value;
    }
    // Takes the smaller of the caller's maximum and PASSTHRU_MSG_DATA_SIZE.
    const uint32_t limit = maximum < PASSTHRU_MSG_DATA_SIZE ? maximum : PASSTHRU_MSG_DATA_SIZE;
    // All checks come before the first write to message, so a refused packet leaves the caller's
    // record unchanged.
    if (result.DataSize > limit || at + result.DataSize > data.size()) return false;
    message->ProtocolID = result.ProtocolID;
    // Transmit forms carry no RxStatus or Timestamp, so these are zeroed; receive forms carry no
    // TxFlags, which only the transmit and full forms keep.
    message->RxStatus = form.transmit ? 0 : result.RxStatus;
    message->TxFlags = form.transmit || form.full ? result.TxFlags : 0;
    message->Timestamp = form.transmit ? 0 : result.Timestamp;
    message->DataSize = result.DataSize;
    // Transmit forms carry no ExtraDataIndex, so it is set to DataSize: a TX_8 message with 4 data
    // bytes gets ExtraDataIndex 4.
    message->ExtraDataIndex = form.transmit ? result.DataSize : result.ExtraDataIndex;
    if (result.DataSize) std::memcpy(message->Data, data.data() + at, result.DataSize);
    // Offset after the data: with position 8 under TX_8 the type byte is at 8, fields at 9 to 11,
    // data at 12 to 15, so next is 16.
    if (next) *next = static_cast<uint32_t>(at + result.DataSize);
    return true;
}

// ---- Clearing ----------------------------------------------------------------------------------------

J2534Status VKRJ2534Class::PassThruIoctl_Clear_Common(const PWChar* H, uint32_t ChannelID, uint32_t IoctlID) {
    // The request is just ChannelID and IoctlID, each big-endian; the device learns what to clear
    // from the IoctlID, and the answer's content is not examined beyond the exchange succeeding.
    IoctlHandler h(*this, H);
    J2534Status status = h.CheckChannel(ChannelID);
    if (status != STATUS_NOERROR) return status;
    uint8_t request[8];
    WriteBigEndian32(request, ChannelID);
    WriteBigEndian32(request + 4, IoctlID);
    // On failure Exchange returns false and leaves the status to hand back in status.
    if (!h.Exchange(request, sizeof(request), kIoctlTimeoutMs, &status)) return status;
    h.LogSuccess(IoctlID);
    return STATUS_NOERROR;
}

// Builds one public handler per clear I/O control; u"" #NAME turns the handler's name into a
// UTF-16 literal for its log lines. Each handler logs its entry, then the shared body checks the
// channel and sends.
#define VKRJ2534_CLEAR_HANDLER(NAME)                                                                         \
    J2534Status VKRJ2534Class::NAME(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput) {     \
        IoctlHandler(*this, u"" #NAME).LogEntry(ChannelID, IoctlID, pInput, pOutput);                        \
        return PassThruIoctl_Clear_Common(u"" #NAME, ChannelID, IoctlID);                                    \
    }
VKRJ2534_CLEAR_HANDLER(PassThruIoctl_ClearTxBuffer)
VKRJ2534_CLEAR_HANDLER(PassThruIoctl_ClearRxBuffer)
VKRJ2534_CLEAR_HANDLER(PassThruIoctl_ClearPeriodicMsgs)
VKRJ2534_CLEAR_HANDLER(PassThruIoctl_ClearMsgFilters)
VKRJ2534_CLEAR_HANDLER(PassThruIoctl_ClearFunctMsgLookupTable)
#undef VKRJ2534_CLEAR_HANDLER

// ---- Functional message lookup table -------------------------------------------------------------------

namespace {

// Shared by add and delete; the flag changes only the log texts, while the IoctlID passed through
// tells the device which change to make. The request holds ChannelID, IoctlID, the address count
// and then the address bytes.
J2534Status LookupTableChange(VKRJ2534Class& device, const PWChar* name, bool add, uint32_t ChannelID,
                              uint32_t IoctlID, void* pInput, void* pOutput) {
    IoctlHandler h(device, name);
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput, true);
    J2534Status status = h.CheckChannel(ChannelID);
    if (status != STATUS_NOERROR) return status;
    const SBYTE_ARRAY* input = static_cast<const SBYTE_ARRAY*>(pInput);
    // Checks run in this order after the channel check: null record, zero count, then null byte
    // pointer, each with its own status.
    if (!input) return h.Refuse(u"pInput is NULL!", ERR_NULL_PARAMETER);
    if (input->NumOfBytes == 0)
        return h.Refuse(u"pInputByteArray->NumOfBytes is zero!", ERR_INVALID_IOCTL_VALUE);
    if (!input->BytePtr) return h.Refuse(u"pInputByteArray->BytePtr is NULL!", ERR_NULL_PARAMETER);

    IoctlRequest request;
    if (!request.Open())
        return h.Fail(u"Failed to open request data buffer", u"Failed to open request data buffer.");
    device.LogMessage(add ? u"Adding %u functional addresses:" : u"Deleting %u functional addresses:",
                      input->NumOfBytes);
    // The dump loop tests logging on every pass, so with logging off it ends at once.
    for (uint32_t i = 0; i < input->NumOfBytes && device.IsLogEnabled(); ++i)
        device.LogMessage(u"Address %u: 0x%02X", i, input->BytePtr[i]);
    // Short-circuits at the first failed put; any failure is reported as a buffer write failure.
    if (!request.PutU32(ChannelID) || !request.PutU32(IoctlID) || !request.PutU32(input->NumOfBytes) ||
        !request.PutBytes(input->BytePtr, input->NumOfBytes))
        return h.Fail(u"Failed writing to memory buffer", u"Failed writing to memory buffer.");
    h.Log(add ? u"Sending PASS_THRU_IOCTL ADD_TO_FUNCT_MSG_LOOKUP_TABLE command..."
              : u"Sending PASS_THRU_IOCTL DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE command...");
    // Only success or failure of the exchange matters; the answer carries nothing read back.
    if (!h.Exchange(request.Data(), request.Size(), kIoctlTimeoutMs, &status)) return status;
    h.Log(add ? u"Successfully added %u addresses to the functional message lookup table!"
              : u"Successfully deleted %u addresses from the functional message lookup table!",
          input->NumOfBytes);
    return STATUS_NOERROR;
}

} // namespace

J2534Status VKRJ2534Class::PassThruIoctl_AddToFunctMsgLookupTable(uint32_t ChannelID, uint32_t IoctlID,
                                                                  void* pInput, void* pOutput) {
    return LookupTableChange(*this, u"PassThruIoctl_AddToFunctMsgLookupTable", true, ChannelID, IoctlID,
                             pInput, pOutput);
}

J2534Status VKRJ2534Class::PassThruIoctl_DeleteFromFunctMsgLookupTable(uint32_t ChannelID, uint32_t IoctlID,
                                                                       void* pInput, void* pOutput) {
    return LookupTableChange(*this, u"PassThruIoctl_DeleteFromFunctMsgLookupTable", false, ChannelID, IoctlID,
                             pInput, pOutput);
}

// ---- Vehicle bus initialisation ----------------------------------------------------------------------

J2534Status VKRJ2534Class::PassThruIoctl_FiveBaudInit(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                      void* pOutput) {
    // Takes exactly one ECU address byte and returns up to two key words; the output count selects
    // how many are stored and is not changed.
    IoctlHandler h(*this, u"PassThruIoctl_FiveBaudInit");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput, true);
    J2534Status status = h.CheckChannel(ChannelID);
    if (status != STATUS_NOERROR) return status;
    const SBYTE_ARRAY* input = static_cast<const SBYTE_ARRAY*>(pInput);
    SBYTE_ARRAY* output = static_cast<SBYTE_ARRAY*>(pOutput);
    if (!input || !output) return h.Refuse(u"pInput or pOutput is NULL!", ERR_NULL_PARAMETER);
    if (input->NumOfBytes != 1)
        return h.Refuse(u"pInputByteArray->NumOfBytes is not 1!", ERR_INVALID_IOCTL_VALUE);
    if (!input->BytePtr) return h.Refuse(u"pInputByteArray->BytePtr is NULL!", ERR_NULL_PARAMETER);
    // Output may ask for 0, 1 or 2 key words; a null byte pointer is allowed only with a count of
    // zero.
    if (output->NumOfBytes > 2)
        return h.Refuse(u"pOutputByteArray->NumOfBytes is greater than 2!", ERR_INVALID_IOCTL_VALUE);
    if (!output->BytePtr && output->NumOfBytes != 0)
        return h.Refuse(u"pOutputByteArray->BytePtr is NULL (and NumOfBytes is non-zero)!",
                        ERR_NULL_PARAMETER);

    // ChannelID, IoctlID, then the address byte: 9 bytes.
    uint8_t request[9];
    WriteBigEndian32(request, ChannelID);
    WriteBigEndian32(request + 4, IoctlID);
    request[8] = input->BytePtr[0];
    h.Log(u"Target ECU address = 0x%02X!", request[8]);
    h.Log(u"Sending PASS_THRU_IOCTL FIVE_BAUD_INIT command...");
    const CommandPacket* response = h.Exchange(request, sizeof(request), kIoctlTimeoutMs, &status);
    if (!response) return status;
    // Key words sit at bytes 4 and 5 of the answer data, so a shorter answer is rejected before
    // either is read.
    if (response->Data.size() < 6) return h.Invalid();
    const uint8_t keyWord1 = response->Data[4];
    const uint8_t keyWord2 = response->Data[5];
    // With an output count of 0 the init still runs but nothing is stored; with 1 only KeyWord1
    // is.
    if (output->NumOfBytes >= 1) output->BytePtr[0] = keyWord1;
    if (output->NumOfBytes == 2) output->BytePtr[1] = keyWord2;
    h.Log(u"Successfully performed slow initialization! KeyWord1 = 0x%02X KeyWord2 = 0x%02X", keyWord1,
          keyWord2);
    return STATUS_NOERROR;
}

// Both message pointers are optional; two flag words tell the device which are present, and a
// message in full form always follows them.
J2534Status VKRJ2534Class::PassThruIoctl_FastInit(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                  void* pOutput) {
    IoctlHandler h(*this, u"PassThruIoctl_FastInit");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput, true);
    J2534Status status = h.CheckChannel(ChannelID);
    if (status != STATUS_NOERROR) return status;
    const PASSTHRU_MSG* input = static_cast<const PASSTHRU_MSG*>(pInput);
    PASSTHRU_MSG* output = static_cast<PASSTHRU_MSG*>(pOutput);

    IoctlRequest request;
    if (!request.Open())
        return h.Fail(u"Failed to open request data buffer", u"Failed to open request data buffer.");
    // Request layout: ChannelID, IoctlID, input flag, output flag, each 4 bytes big-endian, then
    // the flattened message.
    bool written = request.PutU32(ChannelID) && request.PutU32(IoctlID) && request.PutU32(input ? 1 : 0) &&
                   request.PutU32(output ? 1 : 0);
    if (written && input) {
        LogMessage(u"Dumping initialization message:");
        DumpPassThruMsg(input);
        // Flatten type 0 is the full form, so every header member travels.
        written = FlattenPassThruMsgStructureToEndOfMemoryBuffer(this, request.Buffer(), input, 0);
    } else if (written) {
        // Without an input message the flag says so; an empty message keeps the request's shape.
        PASSTHRU_MSG empty;
        // Only the header is zeroed; with DataSize 0 the Data bytes are never read.
        std::memset(&empty, 0, offsetof(PASSTHRU_MSG, Data));
        written = FlattenPassThruMsgStructureToEndOfMemoryBuffer(this, request.Buffer(), &empty, 0);
    }
    if (!written) return h.Fail(u"Failed writing to memory buffer", u"Failed writing to memory buffer.");
    h.Log(u"Sending PASS_THRU_IOCTL FAST_INIT command...");
    const CommandPacket* response = h.Exchange(request.Data(), request.Size(), kIoctlTimeoutMs, &status);
    if (!response) return status;
    // The answer is parsed only when the caller gave a record for it; otherwise a successful
    // exchange is enough.
    if (output) {
        // The count word is read at offset 4; it must be 1, and the message follows at offset 8.
        ResponseReader reader(*response, 4);
        uint32_t count = 0;
        if (!reader.U32(&count)) return h.Invalid();
        if (count != 1) return h.Fail(u"Invalid response count", u"Invalid init response count.");
        uint32_t next = 0;
        // The message is capped only by the record's capacity; on refusal output is left as it
        // was.
        if (!UnflattenPassThruMsgStructureFromProtocolCommand(this, *response, output, PASSTHRU_MSG_DATA_SIZE,
                                                              8, &next))
            return h.Fail(u"Invalid message response", u"Invalid message response from device.");
        LogMessage(u"Got FAST_INIT response message:");
        DumpPassThruMsg(output);
    }
    h.Log(u"Successfully performed fast initialization!");
    return STATUS_NOERROR;
}

// ---- Configuration -----------------------------------------------------------------------------------

namespace {

// Sends one exchange per parameter rather than one for the whole list. It stops at the first
// failure, so parameters before it stay set, or for a get stay overwritten. An empty list sends
// nothing and succeeds.
J2534Status ConfigExchange(VKRJ2534Class& device, const PWChar* name, bool set, uint32_t ChannelID,
                           uint32_t IoctlID, void* pInput, void* pOutput) {
    IoctlHandler h(device, name);
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckChannel(ChannelID);
    if (status != STATUS_NOERROR) return status;
    SCONFIG_LIST* list = static_cast<SCONFIG_LIST*>(pInput);
    if (!list) return h.Refuse(u"pInput is NULL!", ERR_NULL_PARAMETER);
    // A list that announces parameters without an array to hold them cannot be served.
    if (list->NumOfParams != 0 && !list->ConfigPtr) return h.Refuse(u"pInput is NULL!", ERR_NULL_PARAMETER);
    device.LogMessage(u"SCONFIG_LIST.NumOfParams = %u", list->NumOfParams);
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        SCONFIG& config = list->ConfigPtr[i];
        device.LogMessage(u"SCONFIG[%u].Parameter = %u", i, config.Parameter);
        uint8_t request[20];
        // A get request is 16 bytes (ChannelID, IoctlID, a count of 1, the parameter id); a set
        // appends the value for 20.
        uint32_t length = 16;
        WriteBigEndian32(request, ChannelID);
        WriteBigEndian32(request + 4, IoctlID);
        WriteBigEndian32(request + 8, 1);
        WriteBigEndian32(request + 12, config.Parameter);
        if (set) {
            device.LogMessage(u"SCONFIG[%u].Value = %u", i, config.Value);
            WriteBigEndian32(request + 16, config.Value);
            length = 20;
        }
        h.Log(set ? u"Sending PASS_THRU_IOCTL SET_CONFIG command for parameter index %u..."
                  : u"Sending PASS_THRU_IOCTL GET_CONFIG command for parameter index %u...",
              i);
        const CommandPacket* response = h.Exchange(request, length, kIoctlTimeoutMs, &status);
        if (!response) return status;
        // The answer is read from offset 4: a count that must be 1, then for a get the parameter
        // id and value.
        ResponseReader reader(*response, 4);
        uint32_t count = 0, parameter = 0, value = 0;
        if (!reader.U32(&count)) return h.Invalid();
        if (count != 1) return h.Fail(u"Invalid parameter count", u"Invalid response from device.");
        if (!set) {
            if (!reader.U32(&parameter) || !reader.U32(&value)) return h.Invalid();
            // The device's parameter id replaces the caller's, not only the value.
            config.Parameter = parameter;
            config.Value = value;
        }
    }
    if (set) {
        h.Log(u"Successfully set %u configuration parameters!", list->NumOfParams);
    } else {
        h.Log(u"Successfully retrieved %u configuration parameters!", list->NumOfParams);
        for (uint32_t i = 0; i < list->NumOfParams; ++i) {
            device.LogMessage(u"SCONFIG[%u].Parameter = %u", i, list->ConfigPtr[i].Parameter);
            device.LogMessage(u"SCONFIG[%u].Value = %u", i, list->ConfigPtr[i].Value);
        }
    }
    return STATUS_NOERROR;
}

} // namespace

J2534Status VKRJ2534Class::PassThruIoctl_GetConfig(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                   void* pOutput) {
    return ConfigExchange(*this, u"PassThruIoctl_GetConfig", false, ChannelID, IoctlID, pInput, pOutput);
}

J2534Status VKRJ2534Class::PassThruIoctl_SetConfig(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                   void* pOutput) {
    return ConfigExchange(*this, u"PassThruIoctl_SetConfig", true, ChannelID, IoctlID, pInput, pOutput);
}

// ---- Statistics ----------------------------------------------------------------------------------------

namespace {

// Reads fieldCount 32-bit words into a local array and copies them to the front of the caller's
// record. values holds 27 words, the J1850Stats count, so fieldCount must not exceed 27. pInput is
// only logged.
J2534Status ReadStats(VKRJ2534Class& device, const PWChar* name, uint32_t ChannelID, uint32_t IoctlID,
                      void* pInput, void* pOutput, uint32_t fieldCount, const PWChar* const* fieldNames,
                      size_t recordSize, bool checkRevision) {
    IoctlHandler h(device, name);
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckChannel(ChannelID);
    if (status != STATUS_NOERROR) return status;
    if (!pOutput) return h.Refuse(u"pOutput is NULL!", ERR_NULL_PARAMETER);
    uint8_t request[8];
    WriteBigEndian32(request, ChannelID);
    WriteBigEndian32(request + 4, IoctlID);
    const CommandPacket* response = h.Exchange(request, sizeof(request), kIoctlTimeoutMs, &status);
    if (!response) return status;
    ResponseReader reader(*response, 4);
    uint32_t values[27];
    for (uint32_t i = 0; i < fieldCount; ++i)
        if (!reader.U32(&values[i])) return h.Invalid();
    // Only the J1850 record has StructRevision as its first word; any value other than 1 is
    // refused before pOutput is touched.
    if (checkRevision && values[0] != 1)
        return h.Fail(u"Unsupported struct revision", u"Unsupported response (struct revision) from device.");
    // Zeroing the whole record first leaves Reserved zero; the copy relies on the record starting
    // with fieldCount 32-bit words, as in J1850Stats (27 words then 256 bytes, 364 in all) and
    // CANStats (9 then 256, 292).
    std::memset(pOutput, 0, recordSize);
    std::memcpy(pOutput, values, fieldCount * sizeof(uint32_t));
    h.LogSuccess(IoctlID);
    for (uint32_t i = 0; i < fieldCount; ++i)
        h.Log(u"%s = %u", fieldNames[i], values[i]);
    return STATUS_NOERROR;
}

} // namespace

J2534Status VKRJ2534Class::PassThruIoctl_VKR_GetJ1850Stats(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                           void* pOutput) {
    // Names in record order; names[i] labels values[i] in the log.
    static const PWChar* const names[] = {
        u"StructRevision",
        u"PendingRxCount",
        u"PendingTxCount",
        u"RxBufferOverflowCount",
        u"TxBufferOverflowCount",
        u"numJ1850MessagesReceivedTotal",
        u"numJ1850MessagesTransmittedTotal",
        u"numJ1850MessagesBadCRC",
        u"rxBufferHighWaterMark",
        u"txBufferHighWaterMark",
        u"numTimesBreakDetected",
        u"numTimesLostArbitration",
        u"numTimesLostArbitrationDuringEOD",
        u"numTimesTooManyBytesReceived",
        u"numTimesShortSOFReceived",
        u"numTimesLongSOFReceived",
        u"numTimesPulseTooShort",
        u"numTimesPulseTooLong",
        u"numTimesShortDataReceived",
        u"numTimesEmptyDataReceived",
        u"numTimesBusActiveEODReceived",
        u"numTimesShortEODReceived",
        u"numTimesIFRReceived",
        u"numTimesShortNBReceived",
        u"numTimesLongNBReceived",
        u"numFiltersUsed",
        u"numMessagesRejectedByFilter",
    };
    // Ties the name table to the count of 27 passed below, so ReadStats never reads past it.
    static_assert(sizeof(names) / sizeof(names[0]) == 27, "J1850Stats fields");
    return ReadStats(*this, u"PassThruIoctl_VKR_GetJ1850Stats", ChannelID, IoctlID, pInput, pOutput, 27,
                     names, sizeof(J1850Stats), true);
}

J2534Status VKRJ2534Class::PassThruIoctl_VKR_GetCANStats(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                         void* pOutput) {
    // Names in record order; names[i] labels values[i] in the log.
    static const PWChar* const names[] = {
        u"RXCount",
        u"TXCount",
        u"rxBufferOverflowCount",
        u"txBufferOverflowCount",
        u"numCANMessagesReceivedTotal",
        u"numCANMessagesTransmittedTotal",
        u"rxBufferHighWaterMark",
        u"txBufferHighWaterMark",
        u"numFiltersUsed",
    };
    // Ties the name table to the count of 9 passed below; CANStats carries no revision word, so no
    // revision check.
    static_assert(sizeof(names) / sizeof(names[0]) == 9, "CANStats fields");
    return ReadStats(*this, u"PassThruIoctl_VKR_GetCANStats", ChannelID, IoctlID, pInput, pOutput, 9, names,
                     sizeof(CANStats), false);
}
