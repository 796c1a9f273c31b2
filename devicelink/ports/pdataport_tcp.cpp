// The TCP transport.
#include "devicelink/ports/pdataport_tcp.h"

#include <cerrno>

#include "devicelink/ports/pdataport_transports.h"

PDataPortTCP::PDataPortTCP(uint32_t flags) : PDataPortStreamSocket(flags) {}

PWideString PDataPortTCP::GetPortIdentifier() {
    return PWideString::FromFormat(address_.GetKind() == PSocketAddressKindBracketed ? u"tcp://[%s]:%u"
                                                                                     : u"tcp://%s:%u",
                                   address_.GetHost().GetBuffer(), static_cast<uint32_t>(address_.GetPort()));
}

bool PDataPortTCP::OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs) {
    // Closing first drops any earlier connection and clears a latched failure, so the same port
    // object can be opened again.
    ClosePort();
    const PWChar* host = address.GetHost().GetBuffer();
    const uint32_t port = address.GetPort();
    DataPortLog(u"Opening TCP socket connection %s:%u...\n", host, port);
    // An address that cannot be connected (bracketed, unspecified, not dotted IPv4) fails before
    // a socket is made.
    if (!ConnectSocket(PSocketKindTCP, PSocketAddressKindIPv4, address, connectTimeoutMs,
                       PWideString::FromFormat(u"%s:%u", host, port)))
        return false;
    // Passing false keeps Nagle's algorithm on; when the option cannot be set the fresh connection
    // is closed again, and errno is mapped to a socket status for the log.
    if (!socket_.SetNoDelay(false)) {
        DataPortLog(u"Error setting nagle mode on socket connected to %s:%u. Status = %u.\n", host, port,
                    MapWsaErrorToPSocketStatus(errno, PSocketErrorQuery));
        socket_.Close();
        return false;
    }
    DataPortLog(u"Socket successfully connected to %s:%u!\n", host, port);
    PSocketAddress local;
    // The local address is only logged; failing to read it does not fail the open.
    if (socket_.GetLocalAddress(local) == PSocketOk)
        DataPortLog(u"Socket local address is %s:%u.\n", local.GetHost().GetBuffer(),
                    static_cast<uint32_t>(local.GetPort()));
    else
        DataPortLog(u"Failed to get socket local address!\n");
    // Stored only once the connection is up, so a failed open leaves the previous address in the
    // identifier.
    address_ = address;
    return true;
}

PDataPort* PDataPortTCP::CreateFromIdentifier(const PSocketAddress& address, uint32_t flags,
                                              uint32_t connectTimeoutMs) {
    return OpenNewDataPort<PDataPortTCP>(flags, address, connectTimeoutMs);
}

PDataPort* CreateTcpDataPort(const PWideString& host, uint16_t port, uint32_t hostKind, uint32_t flags,
                             uint32_t connectTimeoutMs) {
    // The parsed host kind goes into the address, so a bracketed host is refused by ConnectSocket
    // before any socket is made.
    return PDataPortTCP::CreateFromIdentifier(PSocketAddress(host, port, hostKind), flags, connectTimeoutMs);
}
