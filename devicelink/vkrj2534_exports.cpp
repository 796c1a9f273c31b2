// The shared library libvkrj2534.so: the device link with only the VKRJ2534_* entry points exported
// (vkrj2534.map). The entry points live in the static library; this table names each one, so a
// declared entry point that nothing defines fails the shared library's link instead of its users'.
#include "devicelink/vkrj2534.h"

namespace {

__attribute__((used)) const void* const kExportedEntryPoints[] = {
    reinterpret_cast<const void*>(&VKRJ2534_SetLibraryLogSink),
    reinterpret_cast<const void*>(&VKRJ2534_SetDataPortLogSink),
    reinterpret_cast<const void*>(&VKRJ2534_SetLogFilter),
    reinterpret_cast<const void*>(&VKRJ2534_ShutdownLibrary),
    reinterpret_cast<const void*>(&VKRJ2534_PassThruOpen),
    reinterpret_cast<const void*>(&VKRJ2534_PassThruClose),
    reinterpret_cast<const void*>(&VKRJ2534_PassThruReadVersion),
    reinterpret_cast<const void*>(&VKRJ2534_PassThruGetLastError),
    reinterpret_cast<const void*>(&VKRJ2534_PassThruIoctl),
    reinterpret_cast<const void*>(&VKRJ2534_PingDevice),
    reinterpret_cast<const void*>(&VKRJ2534_PerformFirmwareReflash),
    reinterpret_cast<const void*>(&VKRJ2534_CheckFirmwareFile),
};

} // namespace
