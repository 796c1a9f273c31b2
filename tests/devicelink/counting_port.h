// A data port that passes every call to a real one and counts the reads and writes, so a test can
// see how often the device object asked. The counters outlive the port (the device object may delete it).
#pragma once

#include <cstdint>
#include <memory>

#include "devicelink/ports/pdataport.h"

namespace orvane::test {

class CountingPort : public PDataPort {
public:
    struct Stats {
        uint64_t reads = 0;
        uint64_t writes = 0;
        bool deleted = false;
    };

    explicit CountingPort(std::unique_ptr<PDataPort> inner)
        : PDataPort(inner->GetFlags()), inner_(std::move(inner)), stats_(std::make_shared<Stats>()) {}
    ~CountingPort() override { stats_->deleted = true; }

    std::shared_ptr<Stats> GetStats() const { return stats_; }

    DataPortType GetPortType() override { return inner_->GetPortType(); }
    const PWChar* GetPortName() override { return inner_->GetPortName(); }
    PWideString GetPortIdentifier() override { return inner_->GetPortIdentifier(); }
    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) override {
        ++stats_->reads;
        const bool ok = inner_->ReadBytes(buffer, maximum, count, timeoutMs);
        if (inner_->HasFailed()) LatchFailure();
        return ok;
    }
    bool WriteBytes(const uint8_t* data, uint32_t length) override {
        ++stats_->writes;
        const bool ok = inner_->WriteBytes(data, length);
        if (inner_->HasFailed()) LatchFailure();
        return ok;
    }
    void FlushPort() override { inner_->FlushPort(); }

private:
    std::unique_ptr<PDataPort> inner_;
    std::shared_ptr<Stats> stats_;
};

} // namespace orvane::test
