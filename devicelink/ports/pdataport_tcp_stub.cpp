// Stand-in until the transport is built: identifiers of this kind open nothing.
#include "devicelink/ports/pdataport_transports.h"

PDataPort* CreateTcpDataPort(const PWideString&, uint16_t, uint32_t, uint32_t, uint32_t) {
    return nullptr;
}
