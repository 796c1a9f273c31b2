// Device records for filling the device data cache in tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/core/device_cache.h"

namespace cachetest {

inline DisplayInfo DisplayRecord(uint32_t bit, uint32_t lines, uint32_t lineChars) {
    DisplayInfo d;
    std::memset(&d, 0, sizeof d);
    d.VehicleDisplay = bit;
    d.NumberOfLines = lines;
    d.LineCharacterCount = lineChars;
    return d;
}

// A default page the device reports, its text cut to the field.
inline DefaultPageDefinition DefaultPageRecord(uint32_t display, uint32_t page, const char* text) {
    DefaultPageDefinition d;
    std::memset(&d, 0, sizeof d);
    d.VehicleDisplay = display;
    d.PageNumber = page;
    std::snprintf(d.PageDefinition, sizeof d.PageDefinition, "%s", text);
    return d;
}

// The device's record, all zero but for the displays it supports.
inline void SetSupportedDisplays(uint32_t mask) {
    OrvaneInfo info;
    std::memset(&info, 0, sizeof info);
    info.SupportedVehicleDisplays = mask;
    SetOrvaneInfo(info);
}

} // namespace cachetest
