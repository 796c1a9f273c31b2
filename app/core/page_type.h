// The main window's pages: which list or editor it shows.
#pragma once

#include <cstdint>

enum class PageType : int32_t {
    NotConnected = 0,
    Profiles = 1,
    Features = 2,
    Pages = 3,
    EditMode = 4,
    TextEditor = 5,
    SimpleEditor = 6,
    Alarms = 7,
    AlarmEditor = 8,
    CalcPids = 9,
    CalcPidEditor = 10,
};
