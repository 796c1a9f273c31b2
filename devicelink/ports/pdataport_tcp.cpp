// The TCP transport.
#include "devicelink/ports/pdataport_tcp.h"

#include <sys/socket.h>

#include "devicelink/ports/pdataport_transports.h"
#include "devicelink/ports/psocket_stream.h"

PDataPortTCP::PDataPortTCP(uint32_t flags) : PDataPort(flags) {}

PDataPortTCP::~PDataPortTCP() {
    ClosePort();
}

PWideString PDataPortTCP::GetPortIdentifier() {
    return PWideString::FromFormat(address_.GetKind() == PSocketAddressKindBracketed ? u"tcp://[%s]:%u"
                                                                                     : u"tcp://%s:%u",
                                   address_.GetHost().GetBuffer(), static_cast<uint32_t>(address_.GetPort()));
}

bool PDataPortTCP::OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs) {
    ClosePort();
    const PWChar* host = address.GetHost().GetBuffer();
    const uint32_t port = address.GetPort();
    DataPortLog(u"Opening TCP socket connection %s:%u...\n", host, port);
    // An address that cannot be connected (bracketed, unspecified, not dotted IPv4) fails before
    // a socket is made.
    sockaddr_storage system;
    socklen_t length = 0;
    if (address.GetKind() != PSocketAddressKindIPv4 || address.IsUnspecified() ||
        !address.ToSockaddr(system, length)) {
        DataPortLog(u"Error initiating socket connection to %s:%u. Status = %u.\n", host, port,
                    static_cast<uint32_t>(PSocketErrorAddress));
        return false;
    }
    PSocketStatus status = socket_.Create(PSocketKindTCP, PSocketFlagNonBlocking | PSocketFlagRetrySend);
    if (status != PSocketOk) {
        DataPortLog(u"Socket creation failed. Status = %u.\n", status);
        return false;
    }
    status = socket_.Connect(address, false);
    if (status != PSocketOk) {
        DataPortLog(u"Error initiating socket connection to %s:%u. Status = %u.\n", host, port, status);
        socket_.Close();
        return false;
    }
    // One wait for the whole connect time-out instead of polling it in a busy loop.
    socket_.SetTimeout(connectTimeoutMs);
    status = socket_.WaitForConnect();
    socket_.SetTimeout(0);
    if (status == PSocketErrorInProgress) {
        DataPortLog(u"Socket connection timed out while connecting to %s:%u.\n", host, port);
        socket_.Close();
        return false;
    }
    if (status != PSocketOk) {
        DataPortLog(u"Socket connection failed while connecting to %s:%u.\n", host, port);
        socket_.Close();
        return false;
    }
    if (!socket_.SetNoDelay(false)) {
        DataPortLog(u"Error setting nagle mode on socket connected to %s:%u. Status = %u.\n", host, port,
                    MapWsaErrorToPSocketStatus(errno, PSocketErrorQuery));
        socket_.Close();
        return false;
    }
    DataPortLog(u"Socket successfully connected to %s:%u!\n", host, port);
    PSocketAddress local;
    if (socket_.GetLocalAddress(local) == PSocketOk)
        DataPortLog(u"Socket local address is %s:%u.\n", local.GetHost().GetBuffer(),
                    static_cast<uint32_t>(local.GetPort()));
    else
        DataPortLog(u"Failed to get socket local address!\n");
    address_ = address;
    return true;
}

bool PDataPortTCP::ClosePort() {
    socket_.Close();
    return true;
}

bool PDataPortTCP::ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) {
    return PStreamSocketReadBytes(socket_, GetPortName(), buffer, maximum, count, timeoutMs);
}

bool PDataPortTCP::WriteBytes(const uint8_t* data, uint32_t length) {
    return PStreamSocketWriteBytes(socket_, GetPortName(), data, length);
}

void PDataPortTCP::FlushPort() {
    PStreamSocketFlush(socket_);
}

PDataPort* PDataPortTCP::CreateFromIdentifier(const PSocketAddress& address, uint32_t flags,
                                              uint32_t connectTimeoutMs) {
    return OpenNewDataPort<PDataPortTCP>(flags, address, connectTimeoutMs);
}

PDataPort* CreateTcpDataPort(const PWideString& host, uint16_t port, uint32_t hostKind, uint32_t flags,
                             uint32_t connectTimeoutMs) {
    return PDataPortTCP::CreateFromIdentifier(PSocketAddress(host, port, hostKind), flags, connectTimeoutMs);
}
