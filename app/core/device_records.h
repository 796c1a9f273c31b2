// The device link's I/O control records that the application keeps in its cache: those of the
// device link's public header, with their layout checks in device_cache.cpp.
#pragma once

#include "devicelink/vkrj2534.h"
