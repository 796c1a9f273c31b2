// What the TCP and Bluetooth transports share: one connected stream socket, its connect with a
// time-out, and its reads, writes and flush.
#pragma once

#include <cstdint>

#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/psocket.h"

class PDataPortStreamSocket : public PDataPort {
public:
    // Longest time FlushPort spends draining.
    static constexpr uint32_t FlushMs = 50;

    ~PDataPortStreamSocket() override;

    // With a time-out, waits that long for input; then one receive of up to `maximum` bytes. True
    // with the bytes received. The end of the stream (the peer closed or half-closed) and a broken
    // connection latch the port's failure (logged once); false from then on.
    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) override;
    // True when every byte went out. Any failure latches the port's failure, also a write that a
    // peer which stopped reading held for PSocket::DefaultRetryStallMs without progress: part of
    // the packet may be on the wire, so the link cannot be used again.
    bool WriteBytes(const uint8_t* data, uint32_t length) override;
    // Drops input that is already there, spending at most FlushMs.
    void FlushPort() override;

    virtual bool ClosePort();

    PSocket& GetSocket() { return socket_; }

protected:
    explicit PDataPortStreamSocket(uint32_t flags);

    // Refuses an address that is not of addressKind, is unspecified or cannot be converted before
    // any socket is made; then creates a non-blocking socket of socketKind, connects and waits at
    // most connectTimeoutMs in one wait. Every failure is logged naming `target` (the address as
    // the transport writes it) and leaves the socket closed.
    bool ConnectSocket(PSocketKind socketKind, uint32_t addressKind, const PSocketAddress& address,
                       uint32_t connectTimeoutMs, const PWideString& target);

    PSocket socket_;
};
