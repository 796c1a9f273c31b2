// The UDP transport: one unconnected datagram socket that sends every write as one datagram to the
// target and serves received datagrams one at a time.
#pragma once

#include <cstdint>

#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/psocket.h"

class PDataPortUDP : public PDataPort {
public:
    enum : uint32_t {
        BufferSize = 1400,   // the largest datagram taken; a larger one is dropped
        FlushMs = 50,        // longest time FlushPort spends draining
        MaxDropsPerRead = 64 // datagrams from strangers skipped in one read before giving up
    };

    explicit PDataPortUDP(uint32_t flags);
    ~PDataPortUDP() override;

    DataPortType GetPortType() override { return DataPortTypeUDP; }
    const PWChar* GetPortName() override { return u"UDP"; }
    PWideString GetPortIdentifier() override;
    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) override;
    bool WriteBytes(const uint8_t* data, uint32_t length) override;
    // Drops the unread rest of the current datagram and every datagram waiting, for at most FlushMs.
    void FlushPort() override;

    // The target must be a specified IPv4 address. Only datagrams from the target's address (any
    // source port) are read; others are logged and dropped.
    virtual bool OpenPort(const PSocketAddress& target);
    virtual bool ClosePort();

    // Made with the flags and opened; null (the port deleted) when the open fails.
    static PDataPort* CreateFromIdentifier(const PSocketAddress& target, uint32_t flags);

    PSocket& GetSocket() { return socket_; }
    const PSocketAddress& GetLastSender() const { return sender_; }

private:
    // Reads the next datagram from the target into the buffer when it is empty; true when it holds
    // unread bytes afterwards.
    bool FillBuffer(uint32_t timeoutMs);
    bool IsFromTarget(const PSocketAddress& sender) const;

    PSocket socket_;
    PSocketAddress target_;
    uint32_t targetIPv4_; // network order, kept at open for the sender check
    uint8_t buffer_[BufferSize];
    uint32_t offset_; // first unread byte
    uint32_t count_;  // unread bytes
    PSocketAddress sender_;
};
