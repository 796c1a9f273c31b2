// The UDP transport.
#include "devicelink/ports/pdataport_udp.h"

#include <netinet/in.h>

#include <cstring>

#include "devicelink/ports/pdataport_transports.h"
#include "runtime/psystem.h"

PDataPortUDP::PDataPortUDP(uint32_t flags) : PDataPort(flags), targetIPv4_(0), offset_(0), count_(0) {
    // The buffer starts empty; targetIPv4_ gets its value in OpenPort.
    std::memset(buffer_, 0, sizeof(buffer_));
}

PDataPortUDP::~PDataPortUDP() {
    ClosePort();
}

PWideString PDataPortUDP::GetPortIdentifier() {
    return PWideString::FromFormat(target_.GetKind() == PSocketAddressKindBracketed ? u"udp://[%s]:%u"
                                                                                    : u"udp://%s:%u",
                                   target_.GetHost().GetBuffer(), static_cast<uint32_t>(target_.GetPort()));
}

bool PDataPortUDP::OpenPort(const PSocketAddress& target) {
    // Closing first discards the old socket and any unread bytes of a datagram.
    ClosePort();
    // Only a usable IPv4 target: a bracketed (IPv6) host could never be sent to, and an unspecified
    // one would reach this machine.
    sockaddr_storage system;
    socklen_t length = 0;
    if (target.GetKind() != PSocketAddressKindIPv4 || target.IsUnspecified() ||
        !target.ToSockaddr(system, length)) {
        DataPortLog(u"Invalid UDP target address %s:%u. Status = %u.\n", target.GetHost().GetBuffer(),
                    static_cast<uint32_t>(target.GetPort()), static_cast<uint32_t>(PSocketErrorAddress));
        return false;
    }
    // The socket is not connected to the target: each write names it in SendTo and each read
    // checks the sender in FillBuffer.
    PSocketStatus status = socket_.Create(PSocketKindUDP, PSocketFlagNonBlocking | PSocketFlagRetrySend);
    if (status != PSocketOk) {
        DataPortLog(u"Socket creation failed. Status = %u.\n", status);
        return false;
    }
    DataPortLog(u"Successfully created UDP socket for target address %s:%u!\n", target.GetHost().GetBuffer(),
                static_cast<uint32_t>(target.GetPort()));
    PSocketAddress local;
    if (socket_.GetLocalAddress(local) == PSocketOk)
        DataPortLog(u"Socket local address is %s:%u.\n", local.GetHost().GetBuffer(),
                    static_cast<uint32_t>(local.GetPort()));
    else
        DataPortLog(u"Failed to get socket local address!\n");
    target_ = target;
    // The network-order IPv4 address is kept from the conversion above, so IsFromTarget compares
    // plain integers instead of converting the target again.
    targetIPv4_ = reinterpret_cast<const sockaddr_in*>(&system)->sin_addr.s_addr;
    offset_ = 0;
    count_ = 0;
    return true;
}

bool PDataPortUDP::ClosePort() {
    socket_.Close();
    offset_ = 0;
    count_ = 0;
    return true;
}

// Compares the address only, so the target answering from another port is accepted; a sender that
// is not IPv4 or cannot be converted never matches.
bool PDataPortUDP::IsFromTarget(const PSocketAddress& sender) const {
    sockaddr_storage system;
    socklen_t length = 0;
    if (sender.GetKind() != PSocketAddressKindIPv4 || !sender.ToSockaddr(system, length)) return false;
    return reinterpret_cast<const sockaddr_in*>(&system)->sin_addr.s_addr == targetIPv4_;
}

bool PDataPortUDP::FillBuffer(uint32_t timeoutMs) {
    // Unread bytes of the current datagram are served before any new datagram is taken.
    if (count_ > 0) return true;
    if (!socket_.IsOpen()) return false;
    const uint64_t start = PGetMonotonicMs();
    // Up to MaxDropsPerRead + 1 datagrams from other senders are consumed: drops runs from 0
    // through MaxDropsPerRead and each stranger adds one before the loop test.
    for (uint32_t drops = 0; drops <= MaxDropsPerRead;) {
        if (timeoutMs != 0) {
            // What is left of the caller's time-out, after any datagrams dropped on the way.
            const uint64_t elapsed = PGetMonotonicMs() - start;
            // With a 200 ms time-out and 150 ms spent dropping strangers the wait is 50 ms; past
            // 200 ms it is 0, a check that does not wait. A zero time-out skips the wait and tries
            // the non-blocking receive at once.
            socket_.SetTimeout(elapsed >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - elapsed));
            bool readable = socket_.IsReadable();
            socket_.SetTimeout(0);
            if (!readable) return false;
        }
        uint32_t received = 0;
        PSocketAddress sender;
        PSocketStatus status = socket_.ReceiveFrom(buffer_, BufferSize, received, &sender);
        // An oversized datagram ends this read without filling the buffer.
        if (status == PSocketErrorMessageTooLong) {
            DataPortLog(u"%s: Dropped a UDP packet larger than %u bytes. Status = %u.\n", GetPortName(),
                        static_cast<uint32_t>(BufferSize), status);
            return false;
        }
        if (status != PSocketOk) return false;
        if (!IsFromTarget(sender)) {
            DataPortLog(u"%s: Dropped a %u byte UDP packet from %s:%u (not the target).\n", GetPortName(),
                        received, sender.GetHost().GetBuffer(), static_cast<uint32_t>(sender.GetPort()));
            ++drops;
            continue;
        }
        // Only a datagram from the target updates the sender that GetLastSender reports.
        sender_ = sender;
        DataPortLog(u"%s: Received a %u byte UDP packet from %s:%u\n", GetPortName(), received,
                    sender.GetHost().GetBuffer(), static_cast<uint32_t>(sender.GetPort()));
        offset_ = 0;
        count_ = received;
        // An empty datagram from the target leaves the buffer empty and fails the read.
        return count_ > 0;
    }
    return false;
}

bool PDataPortUDP::ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) {
    if (count) *count = 0;
    if (!buffer || !count || maximum == 0) return false;
    if (!FillBuffer(timeoutMs)) return false;
    // A read never spans two datagrams: a 100-byte datagram read with maximum 40 comes out as 40,
    // 40 and 20 bytes, and only the read after that takes a new one.
    const uint32_t taken = maximum < count_ ? maximum : count_;
    std::memcpy(buffer, buffer_ + offset_, taken);
    offset_ += taken;
    count_ -= taken;
    if (count_ == 0) offset_ = 0;
    *count = taken;
    return true;
}

bool PDataPortUDP::WriteBytes(const uint8_t* data, uint32_t length) {
    // Each call sends one datagram of exactly length bytes; unlike the stream transports a failed
    // send latches nothing, so the next write is tried again.
    if ((!data && length != 0) || !socket_.IsOpen()) return false;
    uint32_t sent = 0;
    PSocketStatus status = socket_.SendTo(data, length, sent, target_);
    if (status != PSocketOk || sent != length) {
        DataPortLog(u"%s: Sending a %u byte UDP packet to %s:%u failed. Status = %u.\n", GetPortName(),
                    length, target_.GetHost().GetBuffer(), static_cast<uint32_t>(target_.GetPort()), status);
        return false;
    }
    return true;
}

void PDataPortUDP::FlushPort() {
    if (socket_.IsOpen()) {
        uint8_t scratch[BufferSize];
        const uint64_t start = PGetMonotonicMs();
        // Bounded by time and, should the clock stand still (a test clock), by count.
        for (uint32_t round = 0; round < 4096 && PGetMonotonicMs() - start < FlushMs; ++round) {
            socket_.SetTimeout(0);
            if (!socket_.IsReadable()) break;
            uint32_t received = 0;
            // A null sender: flushed datagrams are dropped whoever sent them.
            PSocketStatus status = socket_.ReceiveFrom(scratch, sizeof(scratch), received, nullptr);
            // An oversized datagram was consumed all the same.
            if (status != PSocketOk && status != PSocketErrorMessageTooLong) break;
        }
    }
    // The unread rest of the current datagram is dropped even when the socket is closed.
    offset_ = 0;
    count_ = 0;
}

PDataPort* PDataPortUDP::CreateFromIdentifier(const PSocketAddress& target, uint32_t flags) {
    return OpenNewDataPort<PDataPortUDP>(flags, target);
}

PDataPort* CreateUdpDataPort(const PWideString& host, uint16_t port, uint32_t hostKind, uint32_t flags) {
    // The parsed host kind goes into the target address, and OpenPort refuses any address that is
    // not a specified IPv4 one.
    return PDataPortUDP::CreateFromIdentifier(PSocketAddress(host, port, hostKind), flags);
}
