// Helpers of the socket tests: a capture of the data-port log and raw loopback peers made with
// plain BSD calls, so the code under test is checked from the outside.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/ports/pdataport.h"
#include "runtime/pstring.h"
#include "tests/sim/sim_protocol.h"

namespace sockettest {

// Converts through the runtime's UTF-8 conversion; the PWideString overload below hands its buffer
// to this one.
inline std::string Narrow(const PWChar* text) {
    return PWideToUtf8String(text).GetBuffer();
}
inline std::string Narrow(const PWideString& text) {
    return Narrow(text.GetBuffer());
}
inline PWideString Wide(const std::string& text) {
    return PUtf8ToWideString(text.c_str());
}

// Collects every data-port log line while it lives.
class LogCapture {
public:
    // The sink's user data is this object's address, so copying is deleted and the object must
    // stay where it is while installed; the destructor removes the sink again.
    LogCapture() { SetDataPortLogSink(&LogCapture::Sink, reinterpret_cast<uintptr_t>(this)); }
    ~LogCapture() { SetDataPortLogSink(nullptr, 0); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines are joined with no separator, so Contains can match text that spans two log lines,
    // while Count tests each line on its own and counts a line once however often the text occurs
    // in it.
    std::string All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& line : lines_)
            all += line;
        return all;
    }
    bool Contains(const std::string& text) const { return All().find(text) != std::string::npos; }
    // Lines that contain the text.
    size_t Count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_)
            n += line.find(text) != std::string::npos;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    // May be called from the port's threads, hence the mutex; each line is converted to UTF-8 as
    // it arrives.
    static void Sink(uintptr_t userData, const char16_t* text) {
        LogCapture* self = reinterpret_cast<LogCapture*>(userData);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(Narrow(text));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An owned descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    // The self check matters: without it Reset would close the descriptor and this object would
    // then keep the closed number.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    // Only non-negative descriptors are closed, so a default, moved-from or failed socket() value
    // of -1 is never passed to close.
    void Reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The port goes into network byte order; port 0 lets bind choose a free one, which LocalPort reads
// back.
inline sockaddr_in Loopback(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The address starts zeroed, so if getsockname fails the result is 0.
inline uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A UDP socket bound to ip:0.
inline Fd BoundUdp(const char* ip) {
    Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(ip, 0);
    // Any failed step returns an empty Fd; the local fd closes the socket on the way out.
    if (fd.Get() < 0 || bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return Fd();
    return fd;
}

// A TCP listener on 127.0.0.1:0.
inline Fd Listener(int backlog) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback("127.0.0.1", 0);
    if (fd.Get() < 0 || bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        listen(fd.Get(), backlog) != 0)
        return Fd();
    return fd;
}

// True only when poll reports an event on the descriptor; a time-out or a poll error gives false.
inline bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// One datagram (or nothing after the time-out), with its sender.
inline std::vector<uint8_t> ReceiveDatagram(int fd, int ms, sockaddr_in* from = nullptr) {
    if (!WaitReadable(fd, ms)) return {};
    // 65536 bytes is more than any UDP datagram, so recvfrom never truncates one.
    std::vector<uint8_t> buf(65536);
    sockaddr_in src{};
    socklen_t len = sizeof(src);
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&src), &len);
    // An error and a time-out both give an empty vector, as does a datagram of zero bytes.
    if (n < 0) return {};
    buf.resize(static_cast<size_t>(n));
    if (from) *from = src;
    return buf;
}

inline bool SendDatagram(int fd, const std::vector<uint8_t>& bytes, const sockaddr_in& to) {
    // True only when sendto reports the whole buffer as sent.
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(bytes.size());
}

// Values wrap modulo 256: Pattern(3, 0xFE) gives FE FF 00.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// Sends a PING through the port and reads until the answer is complete; true when the device
// echoed the pattern under the request's sequence number.
inline void ExpectPingRoundTrip(PDataPort& port, uint16_t sequence) {
    orvane::sim::Packet request;
    request.sequence = sequence;
    request.command = orvane::device::CommandCode::PING;
    request.data.assign(orvane::device::kPingPattern,
                        orvane::device::kPingPattern + orvane::device::kPingPatternSize);
    const orvane::sim::Bytes wire = orvane::sim::EncodePacket(request);
    ASSERT_TRUE(port.WriteData(wire.data(), static_cast<uint32_t>(wire.size())));
    orvane::sim::StreamParser parser;
    orvane::sim::Frame frame;
    bool complete = false;
    // At most 64 reads of up to 2000 ms each; a failed read or a zero count ends the loop early,
    // and the parser is fed time 0 throughout, so its timing plays no part.
    for (int i = 0; i < 64 && !complete; ++i) {
        uint8_t buffer[512];
        uint32_t count = 0;
        if (!port.ReadData(buffer, sizeof(buffer), &count, 2000)) break;
        if (count == 0) break; // the peer closed
        parser.Feed(buffer, count, 0);
        complete = parser.Next(&frame, 0);
    }
    ASSERT_TRUE(complete) << "no answer to the PING";
    EXPECT_TRUE(frame.crc_ok);
    // The answer carries the request's number with kResponseSequenceBit set: request 5 is answered
    // as 5 | kResponseSequenceBit.
    EXPECT_EQ(frame.packet.sequence, sequence | orvane::device::kResponseSequenceBit);
    EXPECT_EQ(frame.packet.command, orvane::device::CommandCode::PING);
    EXPECT_EQ(frame.packet.data, request.data);
}

} // namespace sockettest
