// The device data cache as the import and export tests start it: empty, of a device with a HUD
// and a DIC but no radio display, with the ids of the writes and erases it asks of the worker
// recorded instead of carried out.
#pragma once

#include <cstdint>
#include <vector>

#include "app/core/device_cache.h"
#include "tests/app/cache_records.h"

namespace exchangetest {

struct PostedIds {
    std::vector<int64_t> ids;
    static void Post(void* context, const PWChar*, const PVariantArray& arguments) {
        static_cast<PostedIds*>(context)->ids.push_back(arguments.GetAt(0)->GetInt64());
    }
};

inline void StartHudAndDicCache(PostedIds* posted) {
    ResetDeviceDataCache();
    SetWorkerTaskPoster(&PostedIds::Post, posted);
    cachetest::SetSupportedDisplays(VehicleDisplayHud | VehicleDisplayDic);
}

inline void StopHudAndDicCache() {
    SetWorkerTaskPoster(nullptr, nullptr);
    ResetDeviceDataCache();
}

} // namespace exchangetest
