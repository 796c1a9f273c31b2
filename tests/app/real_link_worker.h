// Set-up and tear-down for the worker with the real device link against a simulated device: the
// search pointed at the device, no stand-in pass-through, an empty cache; afterwards the worker
// stopped and all of that put back. With debugLog the techlog starts empty and records debug
// lines, for a failing test to show.
#pragma once

#include <gtest/gtest.h>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/worker.h"
#include "app/core/worker_passthru.h"
#include "devicelink/vkrj2534_search.h"

namespace workertest {

inline void UseRealDeviceLink(const VKRJ2534SearchConfig& search, bool debugLog) {
    VKRJ2534SetSearchConfig(&search);
    SetWorkerPassThru(nullptr);
    ResetDeviceDataCache();
    if (debugLog) {
        ClearTechlog();
        SetDebugEnabled(true);
    }
}

inline void StopWorkerAndRestore(bool debugLog) {
    StopWorker();
    EXPECT_TRUE(WaitForWorkerStop(60000));
    SetWorkerTaskPoster(nullptr, nullptr);
    VKRJ2534SetSearchConfig(nullptr);
    ResetDeviceDataCache();
    if (debugLog) {
        SetDebugEnabled(false);
        ClearTechlog();
    }
}

// StopWorkerAndRestore when the scope ends, however the test leaves it.
class StopWorkerAtExit {
public:
    explicit StopWorkerAtExit(bool debugLog) : debugLog_(debugLog) {}
    ~StopWorkerAtExit() { StopWorkerAndRestore(debugLog_); }
    StopWorkerAtExit(const StopWorkerAtExit&) = delete;
    StopWorkerAtExit& operator=(const StopWorkerAtExit&) = delete;

private:
    bool debugLog_;
};

} // namespace workertest
