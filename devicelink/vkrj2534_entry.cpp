// The VKRJ2534_* entry points: each takes the library lock for its whole duration, makes the device
// object when there is none, and brackets its operation with the ENTER and EXIT log lines.
#include "devicelink/ports/pdataport.h"
#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_library.h"

namespace {

// Steps shared by the named entry points: lock, object, last-error text, ENTER line, the call,
// EXIT line. The last-error text is kept by VKRJ2534_PassThruGetLastError, so reading it does not
// erase it.
template <typename Operation>
J2534Status RunEntryPoint(const PWChar* name, bool clearLastError, Operation operation) {
    VKRJ2534LibraryLockHolder hold;
    VKRJ2534Class* library = VKRJ2534GetLibraryObject();
    if (clearLastError) library->ClearLastErrorDescription();
    library->LogMessage(u"********** ENTER VKRJ2534LIB - %s()", name);
    const J2534Status status = operation(*library);
    library->LogMessage(u"********** EXIT VKRJ2534LIB - %s() ReturnStatus = %d [%s]", name, status,
                        GetJ2534StatusName(status));
    return status;
}

} // namespace

extern "C" {

VKRJ2534_API void VKRJ2534_SetLibraryLogSink(LogSinkCallback callback, uintptr_t userData, bool verbose) {
    VKRJ2534LibraryLockHolder hold;
    VKRJ2534GetLibraryObject()->SetLogSink(callback, userData, verbose);
}

VKRJ2534_API void VKRJ2534_SetDataPortLogSink(LogSinkCallback callback, uintptr_t userData) {
    SetDataPortLogSink(callback, userData);
}

VKRJ2534_API void VKRJ2534_SetLogFilter(LogFilterCallback filter) {
    SetLogFilter(filter);
}

VKRJ2534_API int VKRJ2534_ShutdownLibrary(void) {
    VKRJ2534LibraryLockHolder hold;
    VKRJ2534DeleteLibraryObject();
    return 0;
}

VKRJ2534_API J2534Status VKRJ2534_PassThruOpen(const void* pName, uint32_t* pDeviceID,
                                               uint32_t TargetDeviceType) {
    return RunEntryPoint(u"VKRJ2534_PassThruOpen", true, [&](VKRJ2534Class& library) {
        return library.PassThruOpen(pName, pDeviceID, TargetDeviceType);
    });
}

VKRJ2534_API J2534Status VKRJ2534_PassThruClose(uint32_t DeviceID) {
    return RunEntryPoint(u"VKRJ2534_PassThruClose", true,
                         [&](VKRJ2534Class& library) { return library.PassThruClose(DeviceID); });
}

VKRJ2534_API J2534Status VKRJ2534_PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion,
                                                      char* pDllVersion, char* pApiVersion) {
    return RunEntryPoint(u"VKRJ2534_PassThruReadVersion", true, [&](VKRJ2534Class& library) {
        return library.PassThruReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
    });
}

VKRJ2534_API J2534Status VKRJ2534_PassThruGetLastError(char* pErrorDescription) {
    return RunEntryPoint(u"VKRJ2534_PassThruGetLastError", false, [&](VKRJ2534Class& library) {
        return library.PassThruGetLastError(pErrorDescription);
    });
}

VKRJ2534_API J2534Status VKRJ2534_PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                void* pOutput) {
    return RunEntryPoint(u"VKRJ2534_PassThruIoctl", true, [&](VKRJ2534Class& library) {
        return library.PassThruIoctl(ChannelID, IoctlID, pInput, pOutput);
    });
}

VKRJ2534_API J2534Status VKRJ2534_PingDevice(uint32_t DeviceID) {
    return RunEntryPoint(u"VKRJ2534_PingDevice", true,
                         [&](VKRJ2534Class& library) { return library.PingDevice(DeviceID); });
}

} // extern "C"
