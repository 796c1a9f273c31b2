// The device link's entry points as the device worker calls them: one table of function pointers,
// the real library's by default. Tests put a fake device behind the worker by installing a table of
// their own.
#pragma once

#include <cstdint>

#include "devicelink/vkrj2534.h"
#include "runtime/pfile.h"
#include "runtime/pstring.h"

struct WorkerPassThru {
    void (*SetLibraryLogSink)(LogSinkCallback callback, uintptr_t userData, bool verbose);
    void (*SetDataPortLogSink)(LogSinkCallback callback, uintptr_t userData);
    int (*ShutdownLibrary)();
    J2534Status (*PassThruOpen)(const void* pName, uint32_t* pDeviceID, uint32_t TargetDeviceType);
    J2534Status (*PassThruClose)(uint32_t DeviceID);
    J2534Status (*PassThruReadVersion)(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                       char* pApiVersion);
    J2534Status (*PassThruGetLastError)(char* pErrorDescription);
    J2534Status (*PassThruIoctl)(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
    J2534Status (*PingDevice)(uint32_t DeviceID);
    bool (*PerformFirmwareReflash)(PFile* pFirmwareFile, PWideString* strResultDescription,
                                   ReflashProgressCallback pProgressCallback, uintptr_t userData);
    // May be null in a test table (no filter then).
    void (*SetLogFilter)(LogFilterCallback filter);
    // May be null in a test table (the reflash alone judges the file then).
    bool (*CheckFirmwareFile)(PFile* pFirmwareFile, PWideString* strResultDescription);
};

// The device link's own entry points.
const WorkerPassThru& GetDeviceLinkPassThru();

// The table the worker uses (the device link's unless replaced). Replace it only while no worker
// runs; null restores the device link's. The table must outlive its use.
void SetWorkerPassThru(const WorkerPassThru* table);
const WorkerPassThru& GetWorkerPassThru();
