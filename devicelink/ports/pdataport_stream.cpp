// The connected stream socket shared by the TCP and Bluetooth transports.
#include "devicelink/ports/pdataport_stream.h"

#include "runtime/psystem.h"

PDataPortStreamSocket::PDataPortStreamSocket(uint32_t flags) : PDataPort(flags) {}

PDataPortStreamSocket::~PDataPortStreamSocket() {
    ClosePort();
}

bool PDataPortStreamSocket::ClosePort() {
    socket_.Close();
    ClearFailure();
    return true;
}

bool PDataPortStreamSocket::ConnectSocket(PSocketKind socketKind, uint32_t addressKind,
                                          const PSocketAddress& address, uint32_t connectTimeoutMs,
                                          const PWideString& target) {
    const PWChar* where = target.GetBuffer();
    sockaddr_storage system;
    socklen_t length = 0;
    if (address.GetKind() != addressKind || address.IsUnspecified() || !address.ToSockaddr(system, length)) {
        DataPortLog(u"Error initiating socket connection to %s. Status = %u.\n", where,
                    static_cast<uint32_t>(PSocketErrorAddress));
        return false;
    }
    PSocketStatus status = socket_.Create(socketKind, PSocketFlagNonBlocking | PSocketFlagRetrySend);
    if (status != PSocketOk) {
        DataPortLog(u"Socket creation failed. Status = %u.\n", status);
        return false;
    }
    status = socket_.Connect(address, false);
    if (status != PSocketOk) {
        DataPortLog(u"Error initiating socket connection to %s. Status = %u.\n", where, status);
        socket_.Close();
        return false;
    }
    // One wait for the whole connect time-out instead of polling it in a busy loop.
    socket_.SetTimeout(connectTimeoutMs);
    status = socket_.WaitForConnect();
    socket_.SetTimeout(0);
    if (status == PSocketErrorInProgress) {
        DataPortLog(u"Socket connection timed out while connecting to %s.\n", where);
        socket_.Close();
        return false;
    }
    if (status != PSocketOk) {
        DataPortLog(u"Socket connection failed while connecting to %s.\n", where);
        socket_.Close();
        return false;
    }
    return true;
}

bool PDataPortStreamSocket::ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count,
                                      uint32_t timeoutMs) {
    if (count) *count = 0;
    if (!buffer || !count || maximum == 0 || !socket_.IsOpen() || HasFailed()) return false;
    if (timeoutMs != 0) {
        socket_.SetTimeout(timeoutMs);
        socket_.IsReadable();
        socket_.SetTimeout(0);
    }
    uint32_t received = 0;
    PSocketStatus status = socket_.Receive(buffer, maximum, received);
    if (status != PSocketOk) {
        // Would-block is the normal end of a read time-out; anything else (reset, not connected,
        // aborted) is a connection that will not come back.
        if (status != PSocketErrorWouldBlock && LatchFailure())
            DataPortLog(u"%s: Socket receive failed. Status = %u.\n", GetPortName(), status);
        return false;
    }
    if (received == 0) {
        // End of stream: the peer has closed or half-closed. Every later receive would return
        // nothing at once, so a caller waiting for a reply would only spin.
        if (LatchFailure()) DataPortLog(u"%s: The peer has closed the connection.\n", GetPortName());
        return false;
    }
    *count = received;
    return true;
}

bool PDataPortStreamSocket::WriteBytes(const uint8_t* data, uint32_t length) {
    if ((!data && length != 0) || !socket_.IsOpen() || HasFailed()) return false;
    uint32_t sent = 0;
    PSocketStatus status = socket_.Send(data, length, sent);
    if (status != PSocketOk || sent != length) {
        // A broken connection fails every later write too, and a write that stalled (the peer
        // stopped reading) may have put part of the packet on the wire: writing it again would
        // follow half a packet with a whole one. Either way the link is done.
        if (LatchFailure())
            DataPortLog(u"%s: Socket send failed after %u of %u bytes. Status = %u.\n", GetPortName(), sent,
                        length, status);
        return false;
    }
    return true;
}

void PDataPortStreamSocket::FlushPort() {
    if (!socket_.IsOpen()) return;
    uint8_t scratch[512];
    const uint64_t start = PGetMonotonicMs();
    // Bounded by time and, should the clock stand still (a test clock), by count.
    for (uint32_t round = 0; round < 4096 && PGetMonotonicMs() - start < FlushMs; ++round) {
        socket_.SetTimeout(0);
        if (!socket_.IsReadable()) break;
        uint32_t received = 0;
        if (socket_.Receive(scratch, sizeof(scratch), received) != PSocketOk || received == 0) break;
    }
}
