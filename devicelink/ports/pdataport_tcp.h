// The TCP transport: one stream socket connected to the device.
#pragma once

#include <cstdint>

#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/psocket.h"

class PDataPortTCP : public PDataPort {
public:
    explicit PDataPortTCP(uint32_t flags);
    ~PDataPortTCP() override;

    DataPortType GetPortType() override { return DataPortTypeTCP; }
    const PWChar* GetPortName() override { return u"TCP"; }
    PWideString GetPortIdentifier() override;
    // True with count 0 when the peer has closed the connection.
    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) override;
    // A peer that stops reading fails the write after PSocket::DefaultRetryStallMs without progress.
    bool WriteBytes(const uint8_t* data, uint32_t length) override;
    // Drops input already there, for at most 50 ms.
    void FlushPort() override;

    // Connects, waiting at most the connect time-out; Nagle's algorithm stays on.
    virtual bool OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs);
    virtual bool ClosePort();

    static PDataPort* CreateFromIdentifier(const PSocketAddress& address, uint32_t flags,
                                           uint32_t connectTimeoutMs);

    PSocket& GetSocket() { return socket_; }
    const PSocketAddress& GetAddress() const { return address_; }

private:
    PSocket socket_;
    PSocketAddress address_;
};
