// Fixture of the pass-thru tests: the library under a virtual clock, its search narrowed to named
// serial candidates that the data-port hook answers with in-process ports on simulated devices.
// Every identifier the search asks for gets a port of ours (a silent one when no device is named),
// so no test reaches a real serial port, USB device or network interface.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_library.h"
#include "devicelink/vkrj2534_search.h"
#include "runtime/psystem.h"
#include "tests/devicelink/sim_data_port.h"
#include "tests/sim/sim_device.h"

namespace passthrutest {

namespace sim = orvane::sim;
namespace dev = orvane::device;

inline std::string Narrow(const std::u16string& text) {
    return PWideToUtf8String(text.c_str()).GetBuffer();
}

// Log lines of the library, safe to collect from several threads.
class LockedLog {
public:
    static void Sink(uintptr_t self, const char16_t* text) {
        LockedLog* log = reinterpret_cast<LockedLog*>(self);
        std::lock_guard<std::mutex> hold(log->mutex_);
        log->lines_.emplace_back(text);
    }
    uintptr_t UserData() { return reinterpret_cast<uintptr_t>(this); }
    std::vector<std::u16string> Lines() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }
    size_t Count(const std::u16string& line) const {
        size_t n = 0;
        for (const auto& l : Lines())
            n += l == line;
        return n;
    }
    bool Contains(const std::u16string& part) const {
        for (const auto& l : Lines())
            if (l.find(part) != std::u16string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::u16string> lines_;
};

// A search configuration with every transport off.
inline VKRJ2534SearchConfig NothingConfig() {
    VKRJ2534SearchConfig config;
    config.UseUdp = false;
    config.UseWinUsb = false;
    config.UseUsbHid = false;
    config.UseSerial = false;
    config.BroadcastToAllHosts = false;
    config.BroadcastToInterfaces = false;
    config.EnumerateSerialPorts = false;
    return config;
}

inline VKRJ2534SearchConfig SerialConfig(std::initializer_list<const char16_t*> ports) {
    VKRJ2534SearchConfig config = NothingConfig();
    config.UseSerial = true;
    for (const char16_t* port : ports)
        config.SerialPorts.Append(port);
    return config;
}

class PassThruTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Install();
        SetDataPortCreateHook(&PassThruTest::Hook, this);
        const VKRJ2534SearchConfig config = SerialConfig({u"COM1"});
        VKRJ2534SetSearchConfig(&config);
        model_ = std::make_shared<sim::DeviceModel>();
        devices_[u"COM1"] = model_;
        VKRJ2534_SetLibraryLogSink(&LockedLog::Sink, log_.UserData(), true);
    }
    void TearDown() override {
        VKRJ2534_ShutdownLibrary();
        SetDataPortCreateHook(nullptr, nullptr);
        VKRJ2534SetSearchConfig(nullptr);
        clock_.Uninstall();
    }

    static PDataPort* Hook(void* context, const PWChar* identifier, uint32_t flags) {
        PassThruTest* self = static_cast<PassThruTest*>(context);
        const std::u16string id(identifier);
        self->asked_.push_back(id);
        auto it = self->devices_.find(id);
        auto* port = new orvane::test::SimDataPort(it == self->devices_.end() ? nullptr : it->second, flags);
        self->lastPortStats_ = port->GetStats();
        return port;
    }

    // Opens the device named COM1; the id.
    uint32_t Open() {
        uint32_t id = 0xFFFFFFFF;
        EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER),
                  STATUS_NOERROR);
        return id;
    }
    std::string LastError() {
        char text[VKRJ2534_TEXT_BUFFER_SIZE];
        std::memset(text, 'x', sizeof(text));
        const J2534Status status = VKRJ2534_PassThruGetLastError(text);
        if (status != STATUS_NOERROR) return "<status " + std::to_string(status) + ">";
        return std::string(text);
    }
    uint64_t Now() const { return clock_.Now(); }
    // Requests of the device since the last ClearRequests.
    std::vector<sim::RequestRecord> Requests() const { return model_->Requests(); }
    VKRJ2534Class* Library() {
        VKRJ2534LibraryLockHolder hold;
        return VKRJ2534GetLibraryObject();
    }

    PVirtualClock clock_;
    LockedLog log_;
    std::shared_ptr<sim::DeviceModel> model_;
    std::map<std::u16string, std::shared_ptr<sim::DeviceModel>> devices_;
    std::vector<std::u16string> asked_;
    std::shared_ptr<orvane::test::SimDataPort::Stats> lastPortStats_;
};

} // namespace passthrutest
