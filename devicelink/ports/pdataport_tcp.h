// The TCP transport: one stream socket connected to the device.
#pragma once

#include <cstdint>

#include "devicelink/ports/pdataport_stream.h"

class PDataPortTCP : public PDataPortStreamSocket {
public:
    explicit PDataPortTCP(uint32_t flags);

    DataPortType GetPortType() override { return DataPortTypeTCP; }
    const PWChar* GetPortName() override { return u"TCP"; }
    PWideString GetPortIdentifier() override;

    // Connects, waiting at most the connect time-out; Nagle's algorithm stays on.
    virtual bool OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs);

    static PDataPort* CreateFromIdentifier(const PSocketAddress& address, uint32_t flags,
                                           uint32_t connectTimeoutMs);

private:
    PSocketAddress address_;
};
