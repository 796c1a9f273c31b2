// BSD socket implementation of PSocket and PSocketAddress, and the network interface list.
#include "devicelink/ports/psocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "devicelink/ports/psocket_bluetooth.h"
#include "runtime/psystem.h"

PSocketStatus MapWsaErrorToPSocketStatus(int error, PSocketStatus fallback) {
    switch (error) {
        // EWOULDBLOCK gets its own case only where it differs from EAGAIN, because two equal case
        // labels would not compile. EALREADY (a connect already under way) is reported like
        // EINPROGRESS, and EPIPE (writing after the peer closed) like a reset.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return PSocketErrorWouldBlock;
        case EINPROGRESS:
        case EALREADY:
            return PSocketErrorInProgress;
        case EMSGSIZE:
            return PSocketErrorMessageTooLong;
        case ECONNABORTED:
            return PSocketErrorConnectionAborted;
        case ECONNRESET:
        case EPIPE:
            return PSocketErrorConnectionReset;
        case ENOTCONN:
            return PSocketErrorNotConnected;
        default:
            return fallback;
    }
}

// ---- PSocketAddress ------------------------------------------------------------------------------

PSocketAddress::PSocketAddress() : unspecified_(true), port_(0), kind_(PSocketAddressKindIPv4) {}

PSocketAddress::PSocketAddress(const PWideString& host, uint16_t port, uint32_t kind)
    : unspecified_(false), host_(host), port_(port), kind_(kind) {
    unspecified_ = host_.IsEmpty() ||
                   (kind == PSocketAddressKindIPv4 && host_.CompareNoCase(u"0.0.0.0") == 0) ||
                   (kind == PSocketAddressKindBluetooth && host_.CompareNoCase(u"00:00:00:00:00:00") == 0);
}

// A null pointer, an unknown family or a length too short for the family leaves kind None, empty
// text, port 0 and not unspecified. The structure is copied into a local of the right type rather
// than read through a cast pointer.
PSocketAddress::PSocketAddress(const struct sockaddr* address, socklen_t length)
    : unspecified_(false), port_(0), kind_(PSocketAddressKindNone) {
    if (!address) return;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in;
        std::memcpy(&in, address, sizeof(in));
        kind_ = PSocketAddressKindIPv4;
        port_ = ntohs(in.sin_port);
        if (in.sin_addr.s_addr != 0) {
            char text[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
            host_ = PUtf8ToWideString(text);
        } else {
            unspecified_ = true;
        }
    } else if (address->sa_family == PAfBluetooth &&
               length >= static_cast<socklen_t>(sizeof(PSockaddrRfcomm))) {
        PSockaddrRfcomm rc;
        std::memcpy(&rc, address, sizeof(rc));
        kind_ = PSocketAddressKindBluetooth;
        port_ = rc.channel;
        host_ = PBluetoothAddressToText(rc.address);
        // The Bluetooth host text is always filled in, but an all-zero device address also marks
        // the address unspecified. The RFCOMM channel becomes the port.
        static const uint8_t none[6] = {0, 0, 0, 0, 0, 0};
        unspecified_ = std::memcmp(rc.address, none, sizeof(none)) == 0;
    }
}

PSocketAddress::~PSocketAddress() {}

// On every failure out stays zeroed and length stays 0. IPv4 fills a sockaddr_in with the port in
// network order; Bluetooth fills the RFCOMM form, and its channel is the low 8 bits of the port
// (port 0x0103 gives channel 3).
bool PSocketAddress::ToSockaddr(struct sockaddr_storage& out, socklen_t& length) const {
    std::memset(&out, 0, sizeof(out));
    length = 0;
    if (kind_ == PSocketAddressKindIPv4) {
        sockaddr_in in;
        std::memset(&in, 0, sizeof(in));
        in.sin_family = AF_INET;
        in.sin_port = htons(port_);
        if (unspecified_) {
            in.sin_addr.s_addr = htonl(INADDR_ANY);
        } else {
            // Dotted numbers only: an invalid text must fail, not become 255.255.255.255.
            PNarrowString text = PWideToUtf8String(host_.GetBuffer());
            if (inet_pton(AF_INET, text.GetBuffer(), &in.sin_addr) != 1) return false;
        }
        std::memcpy(&out, &in, sizeof(in));
        length = sizeof(in);
        return true;
    }
    if (kind_ == PSocketAddressKindBluetooth) {
        PSockaddrRfcomm rc;
        std::memset(&rc, 0, sizeof(rc));
        rc.family = PAfBluetooth;
        // An unspecified Bluetooth address keeps the all-zero device address left by the memset.
        if (!unspecified_ && !PBluetoothAddressFromText(host_.GetBuffer(), rc.address)) return false;
        // Channel 0 asks for a service lookup, which the kernel does not do; the serial port
        // service of such devices sits on channel 1.
        rc.channel = GetChannel() != 0 ? GetChannel() : 1;
        std::memcpy(&out, &rc, sizeof(rc));
        length = sizeof(rc);
        return true;
    }
    // Kinds None and Bracketed are never converted.
    return false;
}

// The owned addresses are deleted first, then every entry is removed from the back, leaving the
// array empty and reusable.
void PSocketAddressArray::Clear() {
    for (uint32_t i = 0; i < items_.GetCount(); ++i)
        delete *items_.ElementAt(i);
    while (!items_.IsEmpty())
        items_.RemoveAt(items_.GetCount() - 1);
}

// ---- PSocket -------------------------------------------------------------------------------------

namespace {

// A target that is unspecified would reach the local host on Linux; it is refused like bad text.
bool TargetToSockaddr(const PSocketAddress& address, sockaddr_storage& out, socklen_t& length) {
    if (address.IsUnspecified()) return false;
    return address.ToSockaddr(out, length);
}

// poll takes an int, and a negative value means wait for ever. Larger values are therefore capped:
// 3,000,000,000 ms becomes INT_MAX rather than wrapping negative.
int ClampToPollTimeout(uint64_t ms) {
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

} // namespace

PSocket::PSocket()
    : handle_(-1), kind_(0), flags_(0), connecting_(false), timeout_(0), retryStallMs_(DefaultRetryStallMs) {}

PSocket::~PSocket() {
    Close();
}

// Forgets the descriptor without closing it, so callers close first. retryStallMs_ is not touched.
void PSocket::Reset() {
    handle_ = -1;
    kind_ = 0;
    flags_ = 0;
    connecting_ = false;
    timeout_ = 0;
}

// A socket already held is closed first, and if that close fails no new socket is made. A kind
// outside TCP, UDP and Bluetooth gives 5 before any system call.
PSocketStatus PSocket::Create(uint32_t kind, uint32_t flags) {
    PSocketStatus status = Close();
    if (status != PSocketOk) return status;
    int domain, type, protocol;
    switch (kind) {
        case PSocketKindTCP:
            domain = AF_INET, type = SOCK_STREAM, protocol = IPPROTO_TCP;
            break;
        case PSocketKindUDP:
            domain = AF_INET, type = SOCK_DGRAM, protocol = IPPROTO_UDP;
            break;
        case PSocketKindBluetooth:
            domain = PAfBluetooth, type = SOCK_STREAM, protocol = PBtProtoRfcomm;
            break;
        default:
            return PSocketErrorBadKind;
    }
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec.
    int handle = socket(domain, type | SOCK_CLOEXEC, protocol);
    if (handle < 0) return PSocketErrorCreate;
    handle_ = handle;
    kind_ = kind;
    flags_ = flags;
    // A failure here closes the new descriptor and resets the state, so a failed Create leaves no
    // open socket behind.
    if (!SetBlocking((flags & PSocketFlagNonBlocking) == 0)) {
        close(handle_);
        Reset();
        return PSocketErrorBlockingMode;
    }
    return PSocketOk;
}

PSocketStatus PSocket::Close() {
    if (handle_ < 0) return PSocketOk;
    // Linux releases the descriptor even when close reports an error, so the state is reset
    // either way (keeping it would invite a second close of a number that may be reused).
    int result = close(handle_);
    Reset();
    return result == 0 ? PSocketOk : PSocketErrorClose;
}

// F_SETFL is called only when the mode actually changes. flags_ is updated only after success, so
// IsBlocking always matches the descriptor's last known mode.
bool PSocket::SetBlocking(bool blocking) {
    if (handle_ < 0) return false;
    int current = fcntl(handle_, F_GETFL);
    if (current < 0) return false;
    int wanted = blocking ? (current & ~O_NONBLOCK) : (current | O_NONBLOCK);
    if (wanted != current && fcntl(handle_, F_SETFL, wanted) < 0) return false;
    if (blocking)
        flags_ &= ~static_cast<uint32_t>(PSocketFlagNonBlocking);
    else
        flags_ |= PSocketFlagNonBlocking;
    return true;
}

// A signal restarts poll with the time left, measured from the first call. For example, with ms
// 1000 and an interruption at 300, the next poll waits 700. A pending error or hang-up also counts
// as ready, because revents is merely non-zero. An ms of 0 checks once without waiting.
bool PSocket::WaitFor(short events, uint32_t ms) {
    if (handle_ < 0) return false;
    const uint64_t start = PGetMonotonicMs();
    uint64_t remaining = ms;
    for (;;) {
        pollfd p;
        p.fd = handle_;
        p.events = events;
        p.revents = 0;
        int ready = poll(&p, 1, ClampToPollTimeout(remaining));
        if (ready > 0) return p.revents != 0;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
        const uint64_t elapsed = PGetMonotonicMs() - start;
        if (elapsed >= ms) return false;
        remaining = ms - elapsed;
    }
}

// A time-out of 0 makes this an instant check.
bool PSocket::IsReadable() {
    return WaitFor(POLLIN, timeout_);
}

// An unspecified or unconvertible target gives 12 before any system call. A blocking socket
// retries connect after a signal. A non-blocking one treats EINPROGRESS, EAGAIN and EINTR as an
// attempt under way and sets connecting_ for JudgeConnect. With wait and a time-out of 0, the
// attempt is checked every 10 ms until it ends.
PSocketStatus PSocket::Connect(const PSocketAddress& address, bool wait) {
    sockaddr_storage target;
    socklen_t length;
    if (!TargetToSockaddr(address, target, length)) return PSocketErrorAddress;
    connecting_ = false;
    int result;
    do {
        result = connect(handle_, reinterpret_cast<const sockaddr*>(&target), length);
    } while (result < 0 && errno == EINTR && IsBlocking());
    if (result == 0) return PSocketOk;
    const int error = errno;
    if (IsBlocking() || (error != EINPROGRESS && error != EAGAIN && error != EINTR))
        return PSocketErrorConnect;
    connecting_ = true;
    if (!wait) return PSocketOk;
    // The kernel ends a connect that gets no answer on its own; wait in slices until it has.
    PSocketStatus status;
    do {
        status = JudgeConnect(timeout_ > 0 ? ClampToPollTimeout(timeout_) : 10);
    } while (status == PSocketErrorInProgress);
    return status;
}

// One judgment only: a result of 9 leaves connecting_ set, so the caller may call again.
PSocketStatus PSocket::WaitForConnect() {
    return JudgeConnect(ClampToPollTimeout(timeout_));
}

// A failed poll or a finished attempt clears connecting_. A poll that merely timed out returns 9
// and keeps it, so the next call judges the same attempt.
PSocketStatus PSocket::JudgeConnect(int waitMs) {
    if (handle_ < 0) {
        connecting_ = false;
        return PSocketErrorNotConnected;
    }
    pollfd p;
    p.fd = handle_;
    p.events = POLLOUT;
    p.revents = 0;
    int ready;
    const uint64_t start = PGetMonotonicMs();
    for (;;) {
        ready = poll(&p, 1, waitMs);
        if (ready >= 0 || errno != EINTR) break;
        const uint64_t elapsed = PGetMonotonicMs() - start;
        // With waitMs 500 and an interruption after 200 ms, the retry waits 300. Once the time has
        // run out it polls with 0, which is an instant check.
        waitMs = elapsed >= static_cast<uint64_t>(waitMs) ? 0 : waitMs - static_cast<int>(elapsed);
    }
    if (connecting_) {
        if (ready < 0) {
            connecting_ = false;
            return PSocketErrorNotConnected;
        }
        if (ready == 0) return PSocketErrorInProgress;
        // Writability only says the attempt ended; SO_ERROR says how.
        int error = 0;
        socklen_t size = sizeof(error);
        connecting_ = false;
        // A failed query or a non-zero pending error both mean the connect failed. Reading
        // SO_ERROR also clears it.
        if (getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return PSocketErrorNotConnected;
        return (p.revents & POLLOUT) ? PSocketOk : PSocketErrorNotConnected;
    }
    // Without a connect under way, only clean writability counts; error, hang-up or an invalid
    // descriptor give 10.
    if (ready > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) return PSocketOk;
    return PSocketErrorNotConnected;
}

// MSG_NOSIGNAL turns a write to a closed peer into EPIPE (status 19) instead of a process signal.
// Without RetrySend, the first successful send returns 0 even when sent is less than length. With
// it, the loop sends until everything is out, and would-block counts as no progress.
PSocketStatus PSocket::Send(const void* data, uint32_t length, uint32_t& sent) {
    sent = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t lastProgress = PGetMonotonicMs();
    for (;;) {
        ssize_t n = send(handle_, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            PSocketStatus status = MapWsaErrorToPSocketStatus(errno, PSocketErrorSend);
            if (status != PSocketErrorWouldBlock || !(flags_ & PSocketFlagRetrySend)) return status;
            n = 0;
        }
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            lastProgress = PGetMonotonicMs();
        }
        if (!(flags_ & PSocketFlagRetrySend) || sent >= length) return PSocketOk;
        if (n == 0) {
            // Wait for room instead of spinning, but not for ever: a peer that stops reading
            // must not hold the caller.
            const uint64_t idle = PGetMonotonicMs() - lastProgress;
            // The wait budget counts from the last progress. With the default of 10000 and the
            // last bytes accepted 4000 ms ago, the wait is at most 6000 ms before 16 is returned
            // with the partial count in sent.
            if (idle >= retryStallMs_ || !WaitFor(POLLOUT, static_cast<uint32_t>(retryStallMs_ - idle)))
                return PSocketErrorWouldBlock;
        }
    }
}

// A length of 0 returns at once without touching the socket. With RetryReceive, a stream keeps
// reading until the buffer is full, while UDP returns after its first datagram. A would-block
// waits for input within the stall budget measured from the last bytes received.
PSocketStatus PSocket::Receive(void* buffer, uint32_t length, uint32_t& received) {
    received = 0;
    if (length == 0) return PSocketOk;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    uint64_t lastProgress = PGetMonotonicMs();
    for (;;) {
        ssize_t n = recv(handle_, bytes + received, length - received, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            PSocketStatus status = MapWsaErrorToPSocketStatus(errno, PSocketErrorReceive);
            if (status != PSocketErrorWouldBlock || !(flags_ & PSocketFlagRetryReceive)) return status;
            const uint64_t idle = PGetMonotonicMs() - lastProgress;
            if (idle >= retryStallMs_ || !WaitFor(POLLIN, static_cast<uint32_t>(retryStallMs_ - idle)))
                return PSocketErrorWouldBlock;
            continue;
        }
        // 0 bytes: the peer has closed; nothing more will come, so the retry ends here too.
        if (n == 0) return PSocketOk;
        received += static_cast<uint32_t>(n);
        lastProgress = PGetMonotonicMs();
        if (!(flags_ & PSocketFlagRetryReceive) || received >= length || kind_ == PSocketKindUDP)
            return PSocketOk;
    }
}

// A datagram is sent whole or not at all, so the stall budget counts from the start rather than
// from any progress. sent is what the kernel reported for the single sendto.
PSocketStatus PSocket::SendTo(const void* data, uint32_t length, uint32_t& sent,
                              const PSocketAddress& address) {
    sent = 0;
    sockaddr_storage target;
    socklen_t targetLength;
    if (!TargetToSockaddr(address, target, targetLength)) return PSocketErrorAddress;
    const uint64_t start = PGetMonotonicMs();
    for (;;) {
        ssize_t n = sendto(handle_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                           targetLength);
        if (n >= 0) {
            sent = static_cast<uint32_t>(n);
            return PSocketOk;
        }
        if (errno == EINTR) continue;
        PSocketStatus status = MapWsaErrorToPSocketStatus(errno, PSocketErrorSend);
        if (status != PSocketErrorWouldBlock || !(flags_ & PSocketFlagRetrySend)) return status;
        const uint64_t idle = PGetMonotonicMs() - start;
        if (idle >= retryStallMs_ || !WaitFor(POLLOUT, static_cast<uint32_t>(retryStallMs_ - idle)))
            return PSocketErrorWouldBlock;
    }
}

// The stall budget counts from the start, because one datagram arrives whole or not at all.
PSocketStatus PSocket::ReceiveFrom(void* buffer, uint32_t size, uint32_t& received, PSocketAddress* sender) {
    received = 0;
    // MSG_TRUNC makes a datagram socket report the datagram's real length; on a stream socket it
    // would discard the data, so it is used for UDP only.
    const int flags = kind_ == PSocketKindUDP ? MSG_TRUNC : 0;
    const uint64_t start = PGetMonotonicMs();
    for (;;) {
        sockaddr_storage source;
        socklen_t sourceLength = sizeof(source);
        std::memset(&source, 0, sizeof(source));
        ssize_t n =
            recvfrom(handle_, buffer, size, flags, reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            PSocketStatus status = MapWsaErrorToPSocketStatus(errno, PSocketErrorReceive);
            if (status != PSocketErrorWouldBlock || !(flags_ & PSocketFlagRetryReceive)) return status;
            const uint64_t idle = PGetMonotonicMs() - start;
            if (idle >= retryStallMs_ || !WaitFor(POLLIN, static_cast<uint32_t>(retryStallMs_ - idle)))
                return PSocketErrorWouldBlock;
            continue;
        }
        // Thanks to MSG_TRUNC, n is the datagram's full size. A 1500-byte datagram read into a
        // 1024-byte buffer has already been consumed and truncated, so it gives 17 with received
        // left at 0.
        if (static_cast<uint64_t>(n) > size) return PSocketErrorMessageTooLong;
        received = static_cast<uint32_t>(n);
        // A sender of unknown family becomes kind None with empty text.
        if (sender) *sender = PSocketAddress(reinterpret_cast<const sockaddr*>(&source), sourceLength);
        return PSocketOk;
    }
}

// Errors without a code of their own give 1. The result is whatever the kernel reports, for
// example port 0 before bind.
PSocketStatus PSocket::GetLocalAddress(PSocketAddress& address) {
    sockaddr_storage local;
    socklen_t length = sizeof(local);
    std::memset(&local, 0, sizeof(local));
    if (getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return MapWsaErrorToPSocketStatus(errno, PSocketErrorQuery);
    address = PSocketAddress(reinterpret_cast<const sockaddr*>(&local), length);
    return PSocketOk;
}

PSocketStatus PSocket::GetPeerAddress(PSocketAddress& address) {
    sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    std::memset(&peer, 0, sizeof(peer));
    if (getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return MapWsaErrorToPSocketStatus(errno, PSocketErrorQuery);
    address = PSocketAddress(reinterpret_cast<const sockaddr*>(&peer), length);
    return PSocketOk;
}

// Only meaningful on TCP sockets. On others setsockopt fails and this returns false.
bool PSocket::SetNoDelay(bool noDelay) {
    int value = noDelay ? 1 : 0;
    return setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) == 0;
}

// Needed before a UDP socket may send to a broadcast address, such as those listed by
// EnumNetworkInterfaces.
bool PSocket::SetBroadcast(bool broadcast) {
    int value = broadcast ? 1 : 0;
    return setsockopt(handle_, SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) == 0;
}

// ---- Interface and device lists ------------------------------------------------------------------

namespace {

// The address stays in network byte order, which is what inet_ntop expects.
PWideString Ipv4Text(in_addr address) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return PUtf8ToWideString(text);
}

} // namespace

// When getifaddrs fails, the four lists stay empty and 1 is returned. Entries without an address,
// or not IPv4, or without a name are skipped. The four lists always grow together, so the same
// index refers to one interface.
int EnumNetworkInterfaces(PSocketAddressArray& addresses, PStringArray& names, PSocketAddressArray& netmasks,
                          PSocketAddressArray& broadcasts) {
    addresses.Clear();
    names.Clear();
    netmasks.Clear();
    broadcasts.Clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 1;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        PWideString name = PUtf8ToWideString(entry->ifa_name);
        if (names.Find(name.GetBuffer())) continue; // the first address of each interface only
        in_addr address;
        std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                    sizeof(address));
        in_addr mask;
        mask.s_addr = 0;
        if (entry->ifa_netmask && entry->ifa_netmask->sa_family == AF_INET)
            std::memcpy(&mask, &reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr,
                        sizeof(mask));
        sockaddr_in broadcast;
        std::memset(&broadcast, 0, sizeof(broadcast));
        broadcast.sin_family = AF_INET;
        broadcast.sin_addr.s_addr = address.s_addr | ~mask.s_addr;
        addresses.Append(new PSocketAddress(Ipv4Text(address), 0, PSocketAddressKindIPv4));
        names.Append(name);
        netmasks.Append(new PSocketAddress(Ipv4Text(mask), 0, PSocketAddressKindIPv4));
        broadcasts.Append(
            new PSocketAddress(reinterpret_cast<const sockaddr*>(&broadcast), sizeof(broadcast)));
    }
    freeifaddrs(list);
    return 0;
}

// The lists are emptied even when Bluetooth sockets are missing and 24 is returned. Otherwise the
// status comes from reading the stored devices under /var/lib/bluetooth.
PSocketStatus EnumBluetoothDevices(PStringArray& addressTexts, PStringArray& names) {
    addressTexts.Clear();
    names.Clear();
    if (!PBluetoothSocketsAvailable()) return PSocketErrorNotSupported;
    return PEnumStoredBluetoothDevices("/var/lib/bluetooth", addressTexts, names);
}
