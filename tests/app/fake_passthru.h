// A small fake device behind the worker's pass-thru table, for the tests of the main thread's side
// (the main-thread tasks and the windows): a device that opens, reports a HUD and a few PIDs,
// stores items in memory and records every I/O control in order.
//
//   FakePassThru device;            // installs itself; the destructor restores the device link
//   device.storage.TotalBlockCount = 100;
//   ... StartWorker(), PostWorkerTask(WorkerTaskConnectToDevice) ...
//   device.IoctlIds()               // the I/O controls in call order
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/worker_passthru.h"
#include "devicelink/vkrj2534.h"

// The pass-thru table takes plain functions, so the live instance is reached through a static
// pointer. Each callback locks mutex and works on that instance.
class FakePassThru {
public:
    // Open returns this as the device id, and every I/O control must name it as its channel to
    // succeed.
    static const uint32_t kDeviceId = 0x0B02;

    FakePassThru() {
        // The pointer is registered before the table, so no callback finds it unset while this
        // object lives. A second instance would replace the first.
        Instance() = this;
        info.SupportedVehicleDisplays = VKRJ2534_VEHICLE_DISPLAY_HUD;
        info.VehiclePidCount = 3;
        storage.TotalBlockCount = 100;
        storage.FreeBlockCount = 40;
        // The table is built once and shared by every instance. Its entries follow the order of
        // WorkerPassThru, with the last two left null.
        static const WorkerPassThru table = {
            &SetLibraryLogSink,
            &SetDataPortLogSink,
            &Shutdown,
            &Open,
            &Close,
            &ReadVersion,
            &GetLastError,
            &Ioctl,
            &Ping,
            &Reflash,
            nullptr,
            nullptr,
        };
        SetWorkerPassThru(&table);
    }
    ~FakePassThru() {
        // The table is removed before the pointer is cleared, so the worker cannot call into a
        // destroyed fake.
        SetWorkerPassThru(nullptr);
        Instance() = nullptr;
    }
    FakePassThru(const FakePassThru&) = delete;
    FakePassThru& operator=(const FakePassThru&) = delete;

    // Settings (change them before the worker uses them, or under `mutex`).
    std::mutex mutex;
    // Any other status makes Open fail with it and leave the device closed.
    J2534Status openStatus = STATUS_NOERROR;
    std::string firmware = "3.4.5";
    OrvaneInfo info{};
    UserDataStorageInfo storage{};
    // Stored items, keyed by their 16-bit identifier.
    std::map<uint16_t, std::vector<uint8_t>> items;
    // Holds this I/O control until Release() (a long task on the worker).
    uint32_t holdIoctlId = 0;

    std::vector<uint32_t> IoctlIds() {
        std::lock_guard<std::mutex> lock(mutex);
        // A copy taken under the lock, so the worker may keep adding calls while the test inspects
        // it.
        return ioctls_;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        ioctls_.clear();
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(mutex);
        return open_;
    }
    // Waits (real time) until the held I/O control has been entered.
    bool WaitUntilHeld(int ms = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns false if the hold was not reached within ms milliseconds. Once set, held_ stays
        // true.
        return gate_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        // Setting the id back to zero is what the held Ioctl waits for, and notify_all wakes it.
        holdIoctlId = 0;
        gate_.notify_all();
    }

private:
    static FakePassThru*& Instance() {
        static FakePassThru* instance = nullptr;
        return instance;
    }

    static void SetLibraryLogSink(LogSinkCallback, uintptr_t, bool) {}
    static void SetDataPortLogSink(LogSinkCallback, uintptr_t) {}
    static int Shutdown() {
        FakePassThru* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex);
        // Shutdown closes the device just as Close does.
        self->open_ = false;
        return 0;
    }
    static J2534Status Open(const void*, uint32_t* deviceId, uint32_t) {
        FakePassThru* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex);
        // A failing openStatus is returned without touching open_ or deviceId.
        if (self->openStatus != STATUS_NOERROR) return self->openStatus;
        self->open_ = true;
        *deviceId = kDeviceId;
        return STATUS_NOERROR;
    }
    static J2534Status Close(uint32_t) {
        FakePassThru* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex);
        self->open_ = false;
        return STATUS_NOERROR;
    }
    static J2534Status ReadVersion(uint32_t, char* firmware, char* library, char* api) {
        FakePassThru* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex);
        std::snprintf(firmware, VKRJ2534_TEXT_BUFFER_SIZE, "%s", self->firmware.c_str());
        std::snprintf(library, VKRJ2534_TEXT_BUFFER_SIZE, "v1.0.4635");
        std::snprintf(api, VKRJ2534_TEXT_BUFFER_SIZE, "04.04");
        return STATUS_NOERROR;
    }
    static J2534Status GetLastError(char* description) {
        std::snprintf(description, VKRJ2534_TEXT_BUFFER_SIZE, "Fake device error.");
        return STATUS_NOERROR;
    }
    static J2534Status Ping(uint32_t) {
        FakePassThru* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex);
        // Ping succeeds only while the device is open, so a test can close it to simulate a lost
        // device.
        return self->open_ ? STATUS_NOERROR : ERR_INVALID_DEVICE_ID;
    }
    static bool Reflash(PFile*, PWideString* result, ReflashProgressCallback, uintptr_t) {
        // Reflash always fails, and reports why through result when one is given.
        if (result) *result = u"Not supported by the fake device.";
        return false;
    }
    static J2534Status Ioctl(uint32_t channel, uint32_t ioctlId, void* input, void* output) {
        FakePassThru* self = Instance();
        std::unique_lock<std::mutex> lock(self->mutex);
        // Every call is recorded first, including calls that then fail because the device is
        // closed or the channel is wrong.
        self->ioctls_.push_back(ioctlId);
        if (self->holdIoctlId == ioctlId) {
            self->held_ = true;
            self->gate_.notify_all();
            // Waits with the mutex released until Release changes holdIoctlId, or for at most 20
            // seconds, then carries on as usual. The check on open_ comes only after the wait.
            self->gate_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return self->holdIoctlId != ioctlId; });
        }
        if (!self->open_ || channel != kDeviceId) return ERR_INVALID_DEVICE_ID;
        switch (ioctlId) {
            case VKR_IOCTL_GET_USER_DATA_STORAGE_INFO:
                *static_cast<UserDataStorageInfo*>(output) = self->storage;
                return STATUS_NOERROR;
            case VKR_IOCTL_GET_ORVANE_INFO:
                *static_cast<OrvaneInfo*>(output) = self->info;
                return STATUS_NOERROR;
            case VKR_IOCTL_GET_ORVANE_DISPLAY_INFO: {
                // The answer is written into the input record, which serves as both request and
                // reply. Every display reports 8 default pages of 2 lines of 20 characters.
                DisplayInfo* d = static_cast<DisplayInfo*>(input);
                d->DefaultPageCount = 8;
                d->NumberOfLines = 2;
                d->LineCharacterCount = 20;
                return STATUS_NOERROR;
            }
            case VKR_IOCTL_GET_ORVANE_PID_INFO: {
                PidInfo* p = static_cast<PidInfo*>(input);
                // With VehiclePidCount 3, indexes 0 and 1 give PIDs 100 and 101, and index 2 gives
                // 20000.
                const uint32_t index = p->PidIndex;
                // The last PID is the first user calculation PID.
                p->PidNumber = index + 1 == self->info.VehiclePidCount ? 20000 : 100 + index;
                std::snprintf(p->Acronym, sizeof p->Acronym, "P%u", index);
                std::snprintf(p->Units, sizeof p->Units, "km/h");
                std::snprintf(p->Name, sizeof p->Name, "Vehicle PID %u", index);
                return STATUS_NOERROR;
            }
            case VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION: {
                DefaultPageDefinition* d = static_cast<DefaultPageDefinition*>(input);
                std::snprintf(d->PageDefinition, sizeof d->PageDefinition, "Default %u", d->PageNumber);
                return STATUS_NOERROR;
            }
            case VKR_IOCTL_READ_USER_DATA_ITEM: {
                UserDataItemRecord* r = static_cast<UserDataItemRecord*>(input);
                auto it = self->items.find(static_cast<uint16_t>(r->DataItemIdentifier));
                // Reading an item that was never written fails.
                if (it == self->items.end()) return ERR_FAILED;
                r->DataItemSize = static_cast<uint32_t>(it->second.size());
                std::memcpy(r->DataItemBuffer, it->second.data(), it->second.size());
                return STATUS_NOERROR;
            }
            case VKR_IOCTL_WRITE_USER_DATA_ITEM: {
                UserDataItemRecord* r = static_cast<UserDataItemRecord*>(input);
                // A write replaces the stored bytes and keeps at most 1024 of them.
                self->items[static_cast<uint16_t>(r->DataItemIdentifier)].assign(
                    r->DataItemBuffer, r->DataItemBuffer + std::min<uint32_t>(r->DataItemSize, 1024));
                return STATUS_NOERROR;
            }
            case VKR_IOCTL_ERASE_USER_DATA_ITEM: {
                UserDataItemRecord* r = static_cast<UserDataItemRecord*>(input);
                // Erasing an item that is absent fails.
                return self->items.erase(static_cast<uint16_t>(r->DataItemIdentifier)) ? STATUS_NOERROR
                                                                                       : ERR_FAILED;
            }
            case VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA:
                // Reformatting drops every item, while the storage block counts stay unchanged.
                self->items.clear();
                return STATUS_NOERROR;
        }
        // Any other I/O control is rejected.
        return ERR_INVALID_IOCTL_ID;
    }

    std::vector<uint32_t> ioctls_;
    bool open_ = false;
    bool held_ = false;
    std::condition_variable gate_;
};
