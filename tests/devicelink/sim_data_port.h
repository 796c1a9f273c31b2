// An in-process data port wired to the simulated device, for device-link tests in virtual time.
//
// Writes are parsed into frames and handed to the DeviceModel (when there is one) and to an
// optional reply hook; every reply piece becomes readable at the runtime clock's "now" plus its
// delay. Reads wait by PSleep, so with a PVirtualClock installed a silent device costs exactly the
// time-out of virtual time and nothing of real time.
//
// Use: install a PVirtualClock, make the port with a model, give it to the device object with
// VKRJ2534Class::SetDataPort (or return it from a DataPortCreateHook).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "devicelink/ports/pdataport.h"
#include "runtime/psystem.h"
#include "tests/sim/sim_device.h"

namespace orvane::test {

class SimDataPort : public PDataPort {
public:
    // Shared counters that outlive the port (the device object may delete it).
    struct Stats {
        std::vector<sim::Bytes> writes; // every successful write, as written
        uint32_t failedWrites = 0;
        uint32_t flushes = 0;
        bool deleted = false;
    };
    // Extra replies for a received request frame (after the model's own, if any).
    using ReplyHook = std::function<std::vector<sim::Output>(const sim::Frame&)>;

    explicit SimDataPort(std::shared_ptr<sim::DeviceModel> model, uint32_t flags = 0)
        : PDataPort(flags), model_(std::move(model)), stats_(std::make_shared<Stats>()) {
        if (model_) model_->SetClock([] { return PGetMonotonicMs(); });
    }
    ~SimDataPort() override { stats_->deleted = true; }

    std::shared_ptr<Stats> GetStats() const { return stats_; }
    void SetReplyHook(ReplyHook hook) { hook_ = std::move(hook); }
    // The next n writes fail.
    void FailWrites(uint32_t n) { failWrites_ = n; }
    // The device is gone: the port latches its failure, and every read and write fails at once.
    void Vanish() {
        vanished_ = true;
        LatchFailure();
    }
    // Bytes that arrive `delayMs` after now, as if the device sent them unasked.
    void Inject(const sim::Bytes& bytes, uint32_t delayMs = 0) {
        Schedule(PGetMonotonicMs() + delayMs, bytes);
    }
    size_t PendingBytes() const {
        size_t n = 0;
        for (const Piece& p : pending_)
            n += p.bytes.size() - p.offset;
        return n;
    }

    DataPortType GetPortType() override { return DataPortTypeRS232; }
    const PWChar* GetPortName() override { return u"SIM"; }
    PWideString GetPortIdentifier() override { return PWideString(u"SIM"); }

    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) override {
        *count = 0;
        if (maximum == 0 || vanished_) return false;
        const uint64_t now = PGetMonotonicMs();
        if (!DueBy(now)) {
            const uint64_t next = NextDue();
            if (timeoutMs == 0) return false;
            if (next == UINT64_MAX || next > now + timeoutMs) {
                PSleep(timeoutMs);
                return false;
            }
            PSleep(static_cast<uint32_t>(next - now));
        }
        const uint64_t at = PGetMonotonicMs();
        // Deliver what is due, in arrival order, up to the maximum.
        while (*count < maximum && !pending_.empty() && pending_.front().due <= at) {
            Piece& p = pending_.front();
            const uint32_t take =
                static_cast<uint32_t>(std::min<size_t>(maximum - *count, p.bytes.size() - p.offset));
            std::memcpy(buffer + *count, p.bytes.data() + p.offset, take);
            *count += take;
            p.offset += take;
            if (p.offset == p.bytes.size()) pending_.pop_front();
        }
        return *count > 0;
    }
    bool ReadByte(uint8_t* byte, uint32_t timeoutMs) override {
        uint32_t count = 0;
        return ReadBytes(byte, 1, &count, timeoutMs);
    }
    bool WriteBytes(const uint8_t* data, uint32_t length) override {
        if (failWrites_ > 0 || vanished_) {
            if (failWrites_ > 0) --failWrites_;
            ++stats_->failedWrites;
            return false;
        }
        stats_->writes.emplace_back(data, data + length);
        const uint64_t now = PGetMonotonicMs();
        parser_.Feed(data, length, now);
        sim::Frame frame;
        while (parser_.Next(&frame, now)) {
            std::vector<sim::Output> outs;
            if (model_) outs = model_->HandleFrame(frame, sim::Transport::Direct);
            if (hook_) {
                std::vector<sim::Output> extra = hook_(frame);
                outs.insert(outs.end(), extra.begin(), extra.end());
            }
            uint64_t due = now;
            for (const sim::Output& o : outs) {
                due += o.delay_ms;
                Schedule(due, o.bytes);
            }
        }
        return true;
    }
    bool WriteByte(uint8_t byte) override { return WriteBytes(&byte, 1); }
    void FlushPort() override {
        ++stats_->flushes;
        const uint64_t now = PGetMonotonicMs();
        while (!pending_.empty() && pending_.front().due <= now)
            pending_.pop_front();
    }

private:
    struct Piece {
        uint64_t due;
        sim::Bytes bytes;
        size_t offset;
    };
    void Schedule(uint64_t due, const sim::Bytes& bytes) {
        if (bytes.empty()) return;
        // Keep the queue ordered by due time; equal times keep their order.
        auto it = pending_.end();
        while (it != pending_.begin() && std::prev(it)->due > due)
            --it;
        pending_.insert(it, Piece{due, bytes, 0});
    }
    bool DueBy(uint64_t t) const { return !pending_.empty() && pending_.front().due <= t; }
    uint64_t NextDue() const { return pending_.empty() ? UINT64_MAX : pending_.front().due; }

    std::shared_ptr<sim::DeviceModel> model_;
    std::shared_ptr<Stats> stats_;
    ReplyHook hook_;
    sim::StreamParser parser_;
    std::deque<Piece> pending_;
    uint32_t failWrites_ = 0;
    bool vanished_ = false;
};

// Collects log lines of a sink (the device object's or the data ports').
struct LogCapture {
    std::vector<std::u16string> lines;
    static void Sink(uintptr_t self, const char16_t* text) {
        reinterpret_cast<LogCapture*>(self)->lines.emplace_back(text);
    }
    uintptr_t UserData() { return reinterpret_cast<uintptr_t>(this); }
    size_t Count(const std::u16string& line) const {
        size_t n = 0;
        for (const auto& l : lines)
            n += l == line;
        return n;
    }
    bool Contains(const std::u16string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::u16string::npos) return true;
        return false;
    }
};

} // namespace orvane::test
