/*
 * Chooses the device-link table the worker calls through: the table installed with
 * SetWorkerPassThru when there is one, otherwise a static table of the library's own entry points,
 * built on first use.
 */
#include "app/core/worker_passthru.h"

#include <atomic>

namespace {
// Release on store and acquire on load, so a table filled in before it is installed is seen
// complete by the thread that reads it.
std::atomic<const WorkerPassThru*> installedTable{nullptr};
} // namespace

const WorkerPassThru& GetDeviceLinkPassThru() {
    static const WorkerPassThru table = {
        &VKRJ2534_SetLibraryLogSink,      &VKRJ2534_SetDataPortLogSink, &VKRJ2534_ShutdownLibrary,
        &VKRJ2534_PassThruOpen,           &VKRJ2534_PassThruClose,      &VKRJ2534_PassThruReadVersion,
        &VKRJ2534_PassThruGetLastError,   &VKRJ2534_PassThruIoctl,      &VKRJ2534_PingDevice,
        &VKRJ2534_PerformFirmwareReflash, &VKRJ2534_SetLogFilter,       &VKRJ2534_CheckFirmwareFile,
    };
    return table;
}

void SetWorkerPassThru(const WorkerPassThru* table) {
    installedTable.store(table, std::memory_order_release);
}

const WorkerPassThru& GetWorkerPassThru() {
    const WorkerPassThru* table = installedTable.load(std::memory_order_acquire);
    return table ? *table : GetDeviceLinkPassThru();
}
