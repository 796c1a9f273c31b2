// Stand-in until the transport is built: identifiers of this kind open nothing.
#include "devicelink/ports/pdataport_transports.h"

PDataPort* CreateBluetoothSocketDataPort(const PWideString&, uint8_t, uint32_t, uint32_t) {
    return nullptr;
}
