#include "app/core/worker.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/main_tasks.h"
#include "app/core/translate.h"
#include "app/core/user_data_items.h"
#include "app/core/worker_lock.h"
#include "app/core/worker_passthru.h"
#include "runtime/pfile.h"
#include "runtime/psystem.h"

const PWChar* const WorkerTaskConnectToDevice = u"WorkerTask_ConnectToDevice";
const PWChar* const WorkerTaskDisconnectFromDevice = u"WorkerTask_DisconnectFromDevice";
const PWChar* const WorkerTaskUpdateBlockStats = u"WorkerTask_UpdateBlockStats";
const PWChar* const WorkerTaskReadAllUserDataItems = u"WorkerTask_ReadAllUserDataItems";
const PWChar* const WorkerTaskReadOrvaneInfo = u"WorkerTask_ReadOrvaneInfo";
const PWChar* const WorkerTaskReadOrvaneDisplayInfo = u"WorkerTask_ReadOrvaneDisplayInfo";
const PWChar* const WorkerTaskReadOrvanePidInfo = u"WorkerTask_ReadOrvanePidInfo";
const PWChar* const WorkerTaskReadOrvaneDefaultPageDefinitions =
    u"WorkerTask_ReadOrvaneDefaultPageDefinitions";
const PWChar* const WorkerTaskFirmwareUpgrade = u"WorkerTask_FirmwareUpgrade";
const PWChar* const WorkerTaskReformatDataStorageArea = u"WorkerTask_ReformatDataStorageArea";
const PWChar* const WorkerConnectionCheckTimer = u"WorkerRunloopConnectionCheckTimer";

// The write and erase names live with the device cache, which posts those tasks.
const PWChar* const WorkerTaskNames[WorkerTaskCount] = {
    WorkerTaskConnectToDevice,   WorkerTaskDisconnectFromDevice,
    WorkerTaskUpdateBlockStats,  WorkerTaskReadAllUserDataItems,
    WorkerTaskWriteUserDataItem, WorkerTaskEraseUserDataItem,
    WorkerTaskReadOrvaneInfo,    WorkerTaskReadOrvaneDisplayInfo,
    WorkerTaskReadOrvanePidInfo, WorkerTaskReadOrvaneDefaultPageDefinitions,
    WorkerTaskFirmwareUpgrade,   WorkerTaskReformatDataStorageArea,
};

namespace {

const uint32_t NoDeviceId = 0xFFFFFFFFu;
// The worker runs its loop in slices so that a stop that came before a slice began is seen at
// the slice's end at the latest.
const int64_t RunSliceMs = 100;
// Text buffers handed to the device link: larger than the 80 bytes it fills.
const size_t TextBufferSize = 100;

// Guarded by WorkerLock.
struct WorkerState {
    bool running = false;
    std::thread* thread = nullptr; // joined by the next start or by WaitForWorkerStop
    PRunLoop* runLoop = nullptr;
    bool connected = false;
    uint32_t deviceId = NoDeviceId;
    PWideString firmwareVersion;
    UserDataStorageInfo storageInfo{};
};

// Never destroyed, like everything the worker thread shares: it may outlive the exit of the rest.
WorkerState& State() {
    static WorkerState* const state = new WorkerState;
    return *state;
}

std::atomic<bool> stopRequested{false};
std::atomic<uint8_t> FirmwareUpgradeContinueFlag{0};
// Worker thread only: set while queued writes and erases are carried out at shut-down.
bool drainingAtShutdown = false;

class Locked {
public:
    Locked() : guard_(GetWorkerLock()) {}
    WorkerState& state() { return State(); }

private:
    PLockGuard guard_;
};

const WorkerPassThru& PassThru() {
    return GetWorkerPassThru();
}

// ---- Reporting -----------------------------------------------------------------------------------

void Log(const PWideString& text) {
    AppDebugLog(text);
}

void PushStatus(const PWChar* text) {
    PVariantArray arguments;
    arguments.Append(PVariant(TranslateText(text)));
    PostMainTask(OrvaneAppTaskPushStatusString, arguments);
}

void PopStatus() {
    PostMainTask(OrvaneAppTaskPopLastStatusString);
}

void PostConnectionStatusChange() {
    PostMainTask(OrvaneAppTaskOnConnectionStatusChange);
}

void ErrorAlert(const PWideString& message, UserAlertMark mark = UserAlertMarkNone) {
    ShowUserAlert(TranslateText(u"Error"), message, UserAlertKindError, mark);
}

// The device link's text for the latest ERR_FAILED (it may ask the device).
std::string LastErrorDescription() {
    char description[TextBufferSize];
    std::memset(description, 0, sizeof(description));
    PassThru().PassThruGetLastError(description);
    description[TextBufferSize - 1] = 0;
    return description;
}

// description: the ERR_FAILED text when the caller has read it already.
void LogPassThruError(const PWChar* entryName, J2534Status status, const std::string* description = nullptr) {
    if (status == ERR_FAILED) {
        // The description is asked for whatever the log does (it may be a device request); the
        // line is formatted only when the log takes it.
        const std::string text = description ? *description : LastErrorDescription();
        AppDebugLogFormat(u"%s returned error code %d (ERR_FAILED description: %s).", entryName,
                          static_cast<int>(status), PUtf8ToWideString(text.c_str()).GetBuffer());
    } else {
        AppDebugLogFormat(u"%s returned error code %d.", entryName, static_cast<int>(status));
    }
}

// A failure of the link itself rather than of the one item asked for: every further call of a list
// read would wait out its own time-out, so the read stops at the first.
bool IsLinkFailure(J2534Status status) {
    return status == ERR_TIMEOUT || status == ERR_DEVICE_NOT_CONNECTED || status == ERR_INVALID_DEVICE_ID;
}

// The failures of one list read, raised as one alert when the read ends: a device that fails many
// items must not stack up a modal box per item.
class GatheredAlert {
public:
    void Add(const PWideString& message) {
        if (count_ < MaxListed) {
            if (!message_.IsEmpty()) message_.Append(u'\n');
            message_.Append(message);
        }
        ++count_;
    }
    void Raise() {
        if (count_ == 0) return;
        if (count_ > MaxListed)
            message_.Append(PWideString::FromFormat(u"\n(and %u more)", count_ - MaxListed));
        ErrorAlert(message_);
    }

private:
    static const uint32_t MaxListed = 10;
    PWideString message_;
    uint32_t count_ = 0;
};

// ---- State ---------------------------------------------------------------------------------------

uint32_t ConnectedDeviceId() {
    Locked locked;
    return locked.state().deviceId;
}

void SetDisconnected() {
    Locked locked;
    locked.state().connected = false;
    locked.state().deviceId = NoDeviceId;
    // The statistics belong to the connection (a statistics update served later shows none).
    std::memset(&locked.state().storageInfo, 0, sizeof(locked.state().storageInfo));
}

// Long reads give up between device calls once the worker is asked to stop; nobody waits for their
// results then.
bool ShouldAbandonReads() {
    return stopRequested.load(std::memory_order_acquire);
}

// At shut-down only writes, erases and the disconnect still run.
bool SkippedAtShutdown(const PWChar* taskName) {
    if (!drainingAtShutdown) return false;
    Log(PWideString::FromFormat(u"%s skipped: the worker is stopping.", taskName));
    return true;
}

// The item id of a write or erase: the first argument's 64-bit integer, cut to 16 bits.
UserDataItemId ItemIdArgument(const PVariantArray* arguments) {
    if (!arguments || arguments->GetCount() < 1) return 0;
    return static_cast<UserDataItemId>(arguments->GetAt(0)->GetInt64() & 0xFFFF);
}

PWideString StringArgument(const PVariantArray* arguments) {
    if (!arguments || arguments->GetCount() < 1) return PWideString();
    const PVariant* value = arguments->GetAt(0);
    return value->GetKind() == PVariantKindString ? value->GetString() : PWideString();
}

// ---- Tasks ---------------------------------------------------------------------------------------

void WorkerTask_ConnectToDevice(PRunLoop*, void*, PVariantArray*, PVariantArray*) {
    if (SkippedAtShutdown(WorkerTaskConnectToDevice)) return;
    if (IsDeviceConnected()) {
        ErrorAlert(TranslateText(u"You are already connected to the Orvane device!"));
        return;
    }
    PushStatus(u"Connecting...");
    uint32_t deviceId = NoDeviceId;
    const J2534Status status =
        PassThru().PassThruOpen(nullptr, &deviceId, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER);
    if (status != STATUS_NOERROR) {
        const std::string description = status == ERR_FAILED ? LastErrorDescription() : std::string();
        ErrorAlert(ConnectFailureMessage(description == VKRJ2534_ERROR_TEXT_IN_BOOT_LOADER));
        LogPassThruError(u"VKRJ2534_PassThruOpen()", status, &description);
    } else {
        char firmware[TextBufferSize], library[TextBufferSize], api[TextBufferSize];
        std::memset(firmware, 0, sizeof(firmware));
        std::memset(library, 0, sizeof(library));
        std::memset(api, 0, sizeof(api));
        PassThru().PassThruReadVersion(deviceId, firmware, library, api);
        firmware[TextBufferSize - 1] = 0;
        Locked locked;
        locked.state().connected = true;
        locked.state().deviceId = deviceId;
        locked.state().firmwareVersion = PLatin1ToWideString(firmware);
    }
    PopStatus();
    PostConnectionStatusChange();
}

void WorkerTask_DisconnectFromDevice(PRunLoop*, void*, PVariantArray*, PVariantArray*) {
    if (!IsDeviceConnected()) return;
    PassThru().PassThruClose(ConnectedDeviceId());
    SetDisconnected();
    PostConnectionStatusChange();
}

void WorkerTask_UpdateBlockStats(PRunLoop*, void*, PVariantArray*, PVariantArray*) {
    if (SkippedAtShutdown(WorkerTaskUpdateBlockStats)) return;
    UserDataStorageInfo info;
    std::memset(&info, 0, sizeof(info));
    if (IsDeviceConnected()) {
        // Not reported; a failed read shows as zeros.
        if (PassThru().PassThruIoctl(ConnectedDeviceId(), VKR_IOCTL_GET_USER_DATA_STORAGE_INFO, nullptr,
                                     &info) != STATUS_NOERROR)
            std::memset(&info, 0, sizeof(info));
    }
    {
        Locked locked;
        locked.state().storageInfo = info;
    }
    PostMainTask(OrvaneAppTaskOnBlockStatsUpdated);
}

// Appends the item to `items` when the device returns it. The status of the read; STATUS_NOERROR
// without a connection (nothing was asked).
J2534Status ReadUserDataItemFromDevice(UserDataItemId id, std::vector<UserDataItem>& items) {
    if (!IsDeviceConnected()) return STATUS_NOERROR;
    UserDataItemRecord record;
    std::memset(&record, 0, sizeof(record));
    record.DataItemIdentifier = id;
    const J2534Status status =
        PassThru().PassThruIoctl(ConnectedDeviceId(), VKR_IOCTL_READ_USER_DATA_ITEM, &record, nullptr);
    if (status != STATUS_NOERROR) {
        // An item never stored is absent on the device: normal, so only logged.
        LogPassThruError(u"VKRJ2534_PassThruIoctl(VKR_IOCTL_READ_USER_DATA_ITEM)", status);
        return status;
    }
    const uint32_t size =
        record.DataItemSize < UserDataItemMaxSize ? record.DataItemSize : UserDataItemMaxSize;
    UserDataItem item;
    item.id = id;
    item.SetBytes(record.DataItemBuffer, size);
    items.push_back(std::move(item));
    return STATUS_NOERROR;
}

void WorkerTask_ReadAllUserDataItems(PRunLoop*, void*, PVariantArray*, PVariantArray*) {
    if (SkippedAtShutdown(WorkerTaskReadAllUserDataItems)) return;
    PushStatus(u"Reading data...");
    // Built privately and swapped in at the end: the editors never see the cache half read, and the
    // user's edits made meanwhile are kept (see ReplaceUserDataItems).
    std::vector<UserDataItem> items;
    uint16_t ids[WorkerReadAllItemCount];
    GetReadAllUserDataItemIds(ids);
    bool complete = true;
    for (uint32_t i = 0; i < WorkerReadAllItemCount && complete; ++i) {
        if (ShouldAbandonReads()) {
            complete = false;
        } else if (IsLinkFailure(ReadUserDataItemFromDevice(ids[i], items))) {
            // Item failures raise no alert; the connection check reports a lost device. A list cut
            // short would hide items the device holds, so the cache stays as it was.
            Log(u"Reading all user data items stopped: the device link failed.");
            complete = false;
        }
    }
    if (complete)
        ReplaceUserDataItems(items.empty() ? nullptr : items.data(), static_cast<uint32_t>(items.size()));
    PopStatus();
}

void WorkerTask_WriteUserDataItem(PRunLoop* loop, void*, PVariantArray* arguments, PVariantArray*) {
    const UserDataItemId id = ItemIdArgument(arguments);
    PushStatus(u"Writing data...");
    // The bytes stored when the write was posted; a write with only an id writes the cached item.
    UserDataItem item;
    bool haveItem;
    if (arguments && arguments->GetCount() >= 2) {
        const PVariant* bytes = arguments->GetAt(1);
        item.id = id;
        haveItem = bytes->GetKind() == PVariantKindString &&
                   UserDataItemBytesFromText(bytes->GetString(), item.bytes);
    } else {
        haveItem = GetUserDataItem(id, item);
    }
    if (!haveItem) {
        ErrorAlert(TranslateText(u"Failed to write user data item."));
    } else if (!IsDeviceConnected()) {
        ErrorAlert(TranslateText(u"Failed to write user data item. Device is not connected!"));
    } else {
        UserDataItemRecord record;
        std::memset(&record, 0, sizeof(record));
        record.DataItemIdentifier = id;
        const uint32_t count = item.bytes.GetCount();
        // A longer item keeps its real size, which the device link refuses.
        record.DataItemSize = count;
        const uint32_t copied = count < UserDataItemMaxSize ? count : UserDataItemMaxSize;
        if (copied) std::memcpy(record.DataItemBuffer, item.bytes.ElementAt(0), copied);
        const J2534Status status =
            PassThru().PassThruIoctl(ConnectedDeviceId(), VKR_IOCTL_WRITE_USER_DATA_ITEM, &record, nullptr);
        if (status != STATUS_NOERROR) {
            ErrorAlert(PWideString::FromFormat(u"Failed to write user data item! Error code %d.",
                                               static_cast<int>(status)));
            LogPassThruError(u"VKRJ2534_PassThruIoctl(VKR_IOCTL_WRITE_USER_DATA_ITEM)", status);
        }
    }
    FinishUserDataItemEdit(id);
    PopStatus();
    loop->PostTask(WorkerTaskUpdateBlockStats);
}

void WorkerTask_EraseUserDataItem(PRunLoop* loop, void*, PVariantArray* arguments, PVariantArray*) {
    const UserDataItemId id = ItemIdArgument(arguments);
    PushStatus(u"Erasing data...");
    if (IsDeviceConnected()) {
        UserDataItemRecord record;
        std::memset(&record, 0, sizeof(record));
        record.DataItemIdentifier = id;
        const J2534Status status =
            PassThru().PassThruIoctl(ConnectedDeviceId(), VKR_IOCTL_ERASE_USER_DATA_ITEM, &record, nullptr);
        if (status != STATUS_NOERROR) {
            ErrorAlert(PWideString::FromFormat(u"Failed to erase user data item! Error code %d.",
                                               static_cast<int>(status)));
            LogPassThruError(u"VKRJ2534_PassThruIoctl(VKR_IOCTL_ERASE_USER_DATA_ITEM)", status);
        }
    } else {
        ErrorAlert(TranslateText(u"Failed to erase user data item. Device is not connected!"));
    }
    FinishUserDataItemEdit(id);
    PopStatus();
    loop->PostTask(WorkerTaskUpdateBlockStats);
}

void WorkerTask_ReadOrvaneInfo(PRunLoop*, void*, PVariantArray*, PVariantArray*) {
    if (SkippedAtShutdown(WorkerTaskReadOrvaneInfo)) return;
    PushStatus(u"Reading Orvane info...");
    OrvaneInfo info;
    std::memset(&info, 0, sizeof(info));
    SetOrvaneInfo(info);
    if (IsDeviceConnected()) {
        const J2534Status status =
            PassThru().PassThruIoctl(ConnectedDeviceId(), VKR_IOCTL_GET_ORVANE_INFO, nullptr, &info);
        if (status != STATUS_NOERROR) {
            ErrorAlert(PWideString::FromFormat(u"Failed to read Orvane info! Error code %d.",
                                               static_cast<int>(status)));
            LogPassThruError(u"VKRJ2534_PassThruIoctl(VKR_IOCTL_GET_ORVANE_INFO)", status);
        } else {
            // The count sizes the PID read and the PID list: never trust it without a limit.
            if (info.VehiclePidCount > WorkerMaxVehiclePidCount) {
                Log(PWideString::FromFormat(
                    u"The device reports %u vehicle PIDs; only the first %u are read.", info.VehiclePidCount,
                    WorkerMaxVehiclePidCount));
                info.VehiclePidCount = WorkerMaxVehiclePidCount;
            }
            SetOrvaneInfo(info);
        }
    }
    PopStatus();
}

void WorkerTask_ReadOrvaneDisplayInfo(PRunLoop*, void*, PVariantArray*, PVariantArray*) {
    if (SkippedAtShutdown(WorkerTaskReadOrvaneDisplayInfo)) return;
    PushStatus(u"Reading display info...");
    uint32_t displays;
    {
        Locked locked;
        displays = GetOrvaneInfo().SupportedVehicleDisplays;
        ClearDisplayInfoList();
    }
    if (IsDeviceConnected()) {
        const uint32_t deviceId = ConnectedDeviceId();
        GatheredAlert alert;
        for (uint32_t bit = 0; bit < 32 && !ShouldAbandonReads(); ++bit) {
            const uint32_t display = 1u << bit;
            if (!(displays & display)) continue;
            DisplayInfo info;
            std::memset(&info, 0, sizeof(info));
            info.VehicleDisplay = display;
            const J2534Status status =
                PassThru().PassThruIoctl(deviceId, VKR_IOCTL_GET_ORVANE_DISPLAY_INFO, &info, nullptr);
            if (status != STATUS_NOERROR) {
                alert.Add(PWideString::FromFormat(
                    u"Failed to read Orvane display info for display 0x%08x! Error code %d.", display,
                    static_cast<int>(status)));
                LogPassThruError(u"VKRJ2534_PassThruIoctl(VKR_IOCTL_GET_ORVANE_DISPLAY_INFO)", status);
                if (IsLinkFailure(status)) break;
                continue;
            }
            AppendDisplayInfo(info);
        }
        alert.Raise();
    }
    PopStatus();
}

void WorkerTask_ReadOrvanePidInfo(PRunLoop*, void*, PVariantArray*, PVariantArray*) {
    if (SkippedAtShutdown(WorkerTaskReadOrvanePidInfo)) return;
    PushStatus(u"Reading PID info...");
    uint32_t count;
    {
        Locked locked;
        count = GetOrvaneInfo().VehiclePidCount;
        ClearPidInfoList();
    }
    if (count > WorkerMaxVehiclePidCount) count = WorkerMaxVehiclePidCount;
    if (IsDeviceConnected() && count > 0) {
        const uint32_t deviceId = ConnectedDeviceId();
        GatheredAlert alert;
        for (uint32_t index = 0; index < count && !ShouldAbandonReads(); ++index) {
            PidInfo info;
            std::memset(&info, 0, sizeof(info));
            info.PidIndex = index;
            const J2534Status status =
                PassThru().PassThruIoctl(deviceId, VKR_IOCTL_GET_ORVANE_PID_INFO, &info, nullptr);
            if (status != STATUS_NOERROR) {
                alert.Add(PWideString::FromFormat(
                    u"Failed to read Orvane PID info for PID index %u! Error code %d.", index,
                    static_cast<int>(status)));
                LogPassThruError(u"VKRJ2534_PassThruIoctl(VKR_IOCTL_GET_ORVANE_PID_INFO)", status);
                if (IsLinkFailure(status)) break;
                continue;
            }
            info.Acronym[sizeof(info.Acronym) - 1] = 0;
            info.Units[sizeof(info.Units) - 1] = 0;
            info.Name[sizeof(info.Name) - 1] = 0;
            AppendPidInfo(info);
        }
        alert.Raise();
    }
    PopStatus();
}

void WorkerTask_ReadOrvaneDefaultPageDefinitions(PRunLoop*, void*, PVariantArray*, PVariantArray*) {
    if (SkippedAtShutdown(WorkerTaskReadOrvaneDefaultPageDefinitions)) return;
    PushStatus(u"Reading page definitions...");
    uint32_t displays;
    {
        Locked locked;
        displays = GetOrvaneInfo().SupportedVehicleDisplays;
        ClearDefaultPageDefinitionList();
    }
    if (IsDeviceConnected()) {
        const uint32_t deviceId = ConnectedDeviceId();
        GatheredAlert alert;
        bool linkFailed = false;
        for (uint32_t bit = 0; bit < 32 && !linkFailed && !ShouldAbandonReads(); ++bit) {
            const uint32_t display = 1u << bit;
            if (!(displays & display)) continue;
            for (uint32_t page = 1; page <= 8 && !ShouldAbandonReads(); ++page) {
                DefaultPageDefinition definition;
                std::memset(&definition, 0, sizeof(definition));
                definition.VehicleDisplay = display;
                definition.PageNumber = page;
                const J2534Status status = PassThru().PassThruIoctl(
                    deviceId, VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, &definition, nullptr);
                if (status != STATUS_NOERROR) {
                    alert.Add(PWideString::FromFormat(u"Failed to read Orvane default page definition for "
                                                      u"display 0x%08x and page %u! Error code %d.",
                                                      display, page, static_cast<int>(status)));
                    LogPassThruError(u"VKRJ2534_PassThruIoctl(VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION)",
                                     status);
                    linkFailed = IsLinkFailure(status);
                    if (linkFailed) break;
                    continue;
                }
                definition.PageDefinition[sizeof(definition.PageDefinition) - 1] = 0;
                AppendDefaultPageDefinition(definition);
            }
        }
        alert.Raise();
    }
    PopStatus();
}

bool OnFirmwareReflashProgress(double fraction, uintptr_t) {
    PVariantArray arguments;
    arguments.Append(PVariant(fraction));
    PostMainTask(OrvaneAppTaskOnFirmwareUpgradeProgress, arguments);
    // A stop cancels like the dialog's Cancel: the device link ends the reflash on its own terms
    // rather than the process ending under it.
    return FirmwareUpgradeContinueFlag.load(std::memory_order_acquire) != 0 && !ShouldAbandonReads();
}

// The pause before the reflash, in slices so that a stop is seen; false when the worker is asked to
// stop meanwhile.
bool PauseBeforeReflash() {
    const uint32_t sliceMs = 50;
    PStopwatch stopwatch;
    stopwatch.Start();
    while (!ShouldAbandonReads()) {
        const uint32_t elapsed = stopwatch.GetElapsedMs();
        if (elapsed >= WorkerFirmwareStartPauseMs) return true;
        const uint32_t left = WorkerFirmwareStartPauseMs - elapsed;
        PSleep(left < sliceMs ? left : sliceMs);
    }
    return false;
}

void WorkerTask_FirmwareUpgrade(PRunLoop*, void*, PVariantArray* arguments, PVariantArray*) {
    if (SkippedAtShutdown(WorkerTaskFirmwareUpgrade)) return;
    PushStatus(u"Performing firmware reflash...");
    // The file is opened and checked before the connection is touched: a file that cannot be opened
    // or that the reflash would refuse leaves the connection, and the page the user is on, as they
    // were, and is refused before any progress shows.
    const PWideString path = StringArgument(arguments);
    PFileStdio file;
    if (path.IsEmpty() || file.Open(path, PFileAccessRead, PFileOpenExisting) != PFileOk) {
        ErrorAlert(TranslateText(u"Failed to open firmware file!"));
        PopStatus();
        return;
    }
    PWideString fileProblem;
    if (PassThru().CheckFirmwareFile && !PassThru().CheckFirmwareFile(&file, &fileProblem)) {
        Log(PWideString::FromFormat(u"Firmware reflash not started: %s", fileProblem.GetBuffer()));
        ErrorAlert(fileProblem);
        PopStatus();
        return;
    }
    if (IsDeviceConnected()) {
        PassThru().PassThruClose(ConnectedDeviceId());
        SetDisconnected();
        PostConnectionStatusChange();
    }
    PStopwatch stopwatch;
    stopwatch.Start();
    FirmwareUpgradeContinueFlag.store(1, std::memory_order_release);
    PVariantArray startArguments;
    startArguments.Append(PVariant(path));
    startArguments.Append(PVariant(GetFirmwareUpgradeContinueFlagAddress()));
    PostMainTask(OrvaneAppTaskOnFirmwareUpgradeStart, startArguments);
    // Time for the main thread to open its progress dialog. A stop meanwhile ends the road before the
    // boot loader is entered; the user is quitting, so there is no alert.
    if (!PauseBeforeReflash()) {
        PostMainTask(OrvaneAppTaskOnFirmwareUpgradeEnd);
        FirmwareUpgradeContinueFlag.store(0, std::memory_order_release);
        Log(u"Firmware reflash not started: the worker is stopping.");
        PopStatus();
        return;
    }

    PWideString result;
    const bool succeeded = PassThru().PerformFirmwareReflash(&file, &result, &OnFirmwareReflashProgress, 0);
    PostMainTask(OrvaneAppTaskOnFirmwareUpgradeEnd);
    FirmwareUpgradeContinueFlag.store(0, std::memory_order_release);
    const double seconds = stopwatch.GetElapsedMs() * 0.001;
    if (succeeded) {
        Log(PWideString::FromFormat(
            TranslateText(u"Firmware reflash finished successfully in %.3f seconds with result: %s")
                .GetBuffer(),
            seconds, result.GetBuffer()));
        ShowUserAlert(TranslateText(u"Done"), result, UserAlertKindInformation);
    } else {
        Log(PWideString::FromFormat(
            TranslateText(u"Firmware reflash ended in failure in %.3f seconds with result: %s").GetBuffer(),
            seconds, result.GetBuffer()));
        ShowUserAlert(TranslateText(u"Error"), FirmwareUpgradeFailureMessage(result), UserAlertKindError);
    }
    PopStatus();
}

void WorkerTask_ReformatDataStorageArea(PRunLoop*, void*, PVariantArray*, PVariantArray*) {
    if (SkippedAtShutdown(WorkerTaskReformatDataStorageArea)) return;
    PushStatus(u"Reformatting Data Storage Area...");
    if (IsDeviceConnected()) {
        const J2534Status status = PassThru().PassThruIoctl(
            ConnectedDeviceId(), VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, nullptr, nullptr);
        if (status != STATUS_NOERROR) {
            ErrorAlert(PWideString::FromFormat(u"Failed to reformat data storage area! Error code %d.",
                                               static_cast<int>(status)));
            LogPassThruError(u"VKRJ2534_PassThruIoctl(VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA)", status);
        } else {
            // The main thread then reads everything again.
            PostConnectionStatusChange();
        }
    }
    PopStatus();
}

void OnConnectionCheckTimer(PRunLoop*, void*) {
    if (!IsDeviceConnected()) return;
    const uint32_t deviceId = ConnectedDeviceId();
    const J2534Status status = PassThru().PingDevice(deviceId);
    if (status == STATUS_NOERROR) return;
    LogPassThruError(u"VKRJ2534_PingDevice()", status);
    PassThru().PassThruClose(deviceId);
    SetDisconnected();
    // Marked: the main thread ends the page's questions before it shows.
    ErrorAlert(ConnectionLostMessage(), UserAlertMarkConnectionLost);
    PostConnectionStatusChange();
}

void WorkerLogSink(uintptr_t, const char16_t* text) {
    AppDebugLog(text);
}

// The device link asks before it formats a line: with debugging off the sink would drop it.
bool WorkerLogFilter() {
    return IsDebugLogWanted();
}

// The device data cache posts writes and erases here, with WorkerLock held; false once the worker
// has unpublished its loop.
bool PostFromCache(void*, const PWChar* taskName, const PVariantArray& arguments) {
    return PostWorkerTask(taskName, arguments);
}

// ---- Thread body ---------------------------------------------------------------------------------

const PRunLoopTaskCallback TaskHandlers[WorkerTaskCount] = {
    &WorkerTask_ConnectToDevice,   &WorkerTask_DisconnectFromDevice,
    &WorkerTask_UpdateBlockStats,  &WorkerTask_ReadAllUserDataItems,
    &WorkerTask_WriteUserDataItem, &WorkerTask_EraseUserDataItem,
    &WorkerTask_ReadOrvaneInfo,    &WorkerTask_ReadOrvaneDisplayInfo,
    &WorkerTask_ReadOrvanePidInfo, &WorkerTask_ReadOrvaneDefaultPageDefinitions,
    &WorkerTask_FirmwareUpgrade,   &WorkerTask_ReformatDataStorageArea,
};

bool IsWriteOrEraseQueued(PRunLoop* loop) {
    return loop->IsTaskPending(WorkerTaskWriteUserDataItem, PRunLoopPendingQueued) ||
           loop->IsTaskPending(WorkerTaskEraseUserDataItem, PRunLoopPendingQueued);
}

// A saved edit is never dropped silently: writes and erases still queued run now, one task at a
// time, and no task starts after the time limit. Everything else queued is skipped.
void DrainWritesAtShutdown(PRunLoop* loop) {
    if (!IsWriteOrEraseQueued(loop)) return;
    drainingAtShutdown = true;
    PStopwatch stopwatch;
    stopwatch.Start();
    while (IsWriteOrEraseQueued(loop) && stopwatch.GetElapsedMs() < WorkerShutdownDrainMs)
        loop->RunLimited(10, 1, PRunLoopModeDefault, PRunLoopSourcePostedTasks);
    if (IsWriteOrEraseQueued(loop))
        Log(PWideString::FromFormat(u"Worker stopping: writes or erases still queued after %u ms are not "
                                    u"carried out.",
                                    WorkerShutdownDrainMs));
    drainingAtShutdown = false;
}

void RunWorker() {
    const WorkerPassThru& passThru = PassThru();
    PRunLoop* loop = PRunLoopGetCurrent(false);
    loop->RegisterTimer(WorkerConnectionCheckTimer, PRunLoopModeNormal, 0, WorkerConnectionCheckIntervalMs,
                        &OnConnectionCheckTimer, nullptr);
    for (uint32_t i = 0; i < WorkerTaskCount; ++i)
        loop->RegisterTask(WorkerTaskNames[i], PRunLoopModeNormal, TaskHandlers[i], nullptr);
    passThru.SetLibraryLogSink(&WorkerLogSink, 0, true);
    passThru.SetDataPortLogSink(&WorkerLogSink, 0);
    if (passThru.SetLogFilter) passThru.SetLogFilter(&WorkerLogFilter);
    {
        // Published only now: a post never finds the loop without its tasks.
        Locked locked;
        locked.state().runLoop = loop;
    }

    while (!stopRequested.load(std::memory_order_acquire))
        loop->RunFor(RunSliceMs, PRunLoopModeDefault, PRunLoopSourceAll);
    {
        // Unpublished before the drain: from here on a post is refused (and the poster told so)
        // instead of being queued after the drain's last look and freed unrun.
        Locked locked;
        locked.state().runLoop = nullptr;
    }
    DrainWritesAtShutdown(loop);

    // Drops an open device without a close.
    passThru.ShutdownLibrary();
    passThru.SetDataPortLogSink(nullptr, 0);
    if (passThru.SetLogFilter) passThru.SetLogFilter(nullptr);
    {
        Locked locked;
        locked.state().connected = false;
        locked.state().deviceId = NoDeviceId;
        // Writes and erases still queued go with the loop.
        ForgetUserDataItemEdits();
    }
    PRunLoopReleaseCurrent();
}

void WorkerThreadEntry() {
    RunWorker();
    Locked locked;
    locked.state().running = false;
}

// Takes the thread object of a worker that has ended; null while one runs or when there is none.
std::thread* TakeEndedThread() {
    Locked locked;
    if (locked.state().running) return nullptr;
    std::thread* thread = locked.state().thread;
    locked.state().thread = nullptr;
    return thread;
}

// The waits for the worker thread's own progress run on the real clock: under a virtual clock
// nothing else would bound them.
class RealDeadline {
public:
    explicit RealDeadline(uint32_t timeoutMs)
        : infinite_(timeoutMs == PWaitInfinite),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}
    bool Passed() const { return !infinite_ && std::chrono::steady_clock::now() >= end_; }

private:
    bool infinite_;
    std::chrono::steady_clock::time_point end_;
};

void JoinAndDelete(std::thread* thread) {
    if (!thread) return;
    if (thread->joinable()) thread->join();
    delete thread;
}

} // namespace

void GetReadAllUserDataItemIds(uint16_t ids[WorkerReadAllItemCount]) {
    uint32_t n = 0;
    for (uint32_t profile = 1; profile <= 3; ++profile) {
        const uint32_t base = profile << 12;
        ids[n++] = static_cast<uint16_t>(base | 0x002);
        for (uint32_t page = 1; page <= 8; ++page) {
            ids[n++] = static_cast<uint16_t>(base | (0x110 + page));
            ids[n++] = static_cast<uint16_t>(base | (0x120 + page));
            ids[n++] = static_cast<uint16_t>(base | (0x130 + page));
        }
        for (uint32_t alarm = 0; alarm < 8; ++alarm)
            ids[n++] = static_cast<uint16_t>(base | (0x200 + alarm));
        for (uint32_t calcPid = 0; calcPid < 8; ++calcPid)
            ids[n++] = static_cast<uint16_t>(base | (0x300 + calcPid));
    }
}

// ---- Life cycle ----------------------------------------------------------------------------------

bool StartWorker() {
    JoinAndDelete(TakeEndedThread());
    Locked locked;
    WorkerState& state = locked.state();
    if (state.running || state.thread) return false;
    stopRequested.store(false, std::memory_order_release);
    try {
        state.thread = new std::thread(&WorkerThreadEntry);
    } catch (const std::system_error&) {
        state.thread = nullptr;
        return false;
    }
    state.running = true;
    SetCheckedWorkerTaskPoster(&PostFromCache, nullptr);
    return true;
}

void StopWorker() {
    stopRequested.store(true, std::memory_order_release);
    Locked locked;
    if (locked.state().runLoop) locked.state().runLoop->Stop();
}

bool WaitForWorkerStop(uint32_t timeoutMs) {
    const RealDeadline deadline(timeoutMs);
    for (;;) {
        if (!IsWorkerRunning()) {
            JoinAndDelete(TakeEndedThread());
            return true;
        }
        if (deadline.Passed()) return false;
        // A stop that came before the loop ran is asked again.
        StopWorker();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void StopWorkerOrEndProcess(uint32_t timeoutMs, int exitStatus) {
    StopWorker();
    if (WaitForWorkerStop(timeoutMs)) return;
    AppDebugLog(PWideString::FromFormat(
        u"The device worker did not stop within %u ms; ending without clean-up.", timeoutMs));
    std::fflush(nullptr);
    std::_Exit(exitStatus);
}

PRunLoop* WaitForWorkerRunLoop(uint32_t timeoutMs) {
    const RealDeadline deadline(timeoutMs);
    for (;;) {
        {
            Locked locked;
            if (locked.state().runLoop) return locked.state().runLoop;
            if (!locked.state().running) return nullptr;
        }
        if (deadline.Passed()) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool IsWorkerRunning() {
    Locked locked;
    return locked.state().running;
}

// ---- Reaching the worker -------------------------------------------------------------------------

PRunLoop* GetWorkerRunLoop() {
    Locked locked;
    return locked.state().runLoop;
}

bool PostWorkerTask(const PWChar* name) {
    return PostWorkerTask(name, PVariantArray());
}

bool PostWorkerTask(const PWChar* name, const PVariantArray& arguments) {
    Locked locked;
    PRunLoop* loop = locked.state().runLoop;
    return loop && loop->PostTask(name, arguments);
}

bool IsWorkerTaskPending(const PWChar* name, uint32_t pendingFlags) {
    Locked locked;
    PRunLoop* loop = locked.state().runLoop;
    return loop && loop->IsTaskPending(name, pendingFlags);
}

bool HasWorkerPendingWork(uint32_t pendingFlags) {
    Locked locked;
    PRunLoop* loop = locked.state().runLoop;
    return loop && loop->HasPendingWork(pendingFlags);
}

// ---- Worker state --------------------------------------------------------------------------------

bool IsDeviceConnected() {
    Locked locked;
    return locked.state().connected;
}

int32_t GetDeviceId() {
    Locked locked;
    return locked.state().connected ? static_cast<int32_t>(locked.state().deviceId) : -1;
}

PWideString GetFirmwareVersion() {
    Locked locked;
    return locked.state().firmwareVersion;
}

UserDataStorageInfo GetUserDataStorageInfo() {
    Locked locked;
    return locked.state().storageInfo;
}

// ---- Firmware upgrade ----------------------------------------------------------------------------

PWideString ConnectFailureMessage(bool inBootLoader) {
    if (inBootLoader)
        return TranslateText(
            u"Failed to open connection to Orvane device!\n\nThe device is waiting in its boot "
            u"loader: a firmware upgrade did not complete. Run the firmware upgrade again "
            u"(Tools > Firmware Upgrade) to complete it.");
    return TranslateText(u"Failed to open connection to Orvane device!\n\nPlease make sure the device is "
                         u"powered on and connected to this computer.\n\nAlso verify that the switch is in "
                         u"the Config position.");
}

PWideString FirmwareUpgradeFailureMessage(const PWideString& result) {
    // The file is checked before the device is asked to enter its boot loader.
    static const PWChar* const kBeforeTheDevice[] = {u"Failed to read firmware file header.",
                                                     u"Firmware file is invalid or not supported.",
                                                     u"Firmware type is invalid or not supported."};
    for (const PWChar* text : kBeforeTheDevice)
        if (result == PWideString(text)) return result;
    PWideString message = result;
    message += u"\n\n";
    message += TranslateText(u"The device may stay in its boot loader until an upgrade completes. Run the "
                             u"firmware upgrade again to complete it.");
    return message;
}

void StoreFirmwareUpgradeAnswer(int64_t flagAddress, bool goOn) {
    // The address comes back in a task argument: only the worker's own flag is ever written.
    if (static_cast<uintptr_t>(flagAddress) != reinterpret_cast<uintptr_t>(&FirmwareUpgradeContinueFlag))
        return;
    // The answers arrive late (the main thread serves them after the worker asked): a "go on" could
    // set the flag again after the upgrade ended, so an answer only ever lowers it.
    if (!goOn) FirmwareUpgradeContinueFlag.store(0, std::memory_order_release);
}

uint8_t GetFirmwareUpgradeContinueFlag() {
    return FirmwareUpgradeContinueFlag.load(std::memory_order_acquire);
}

int64_t GetFirmwareUpgradeContinueFlagAddress() {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(&FirmwareUpgradeContinueFlag));
}

void SetFirmwareUpgradeContinueFlagForTesting(uint8_t value) {
    FirmwareUpgradeContinueFlag.store(value, std::memory_order_release);
}

// ---- Main-thread helpers -------------------------------------------------------------------------

void PostConnectionChangeReads(bool connected) {
    PostWorkerTask(WorkerTaskUpdateBlockStats);
    if (connected) {
        PostWorkerTask(WorkerTaskReadOrvaneInfo);
        PostWorkerTask(WorkerTaskReadOrvaneDisplayInfo);
        PostWorkerTask(WorkerTaskReadOrvanePidInfo);
        PostWorkerTask(WorkerTaskReadOrvaneDefaultPageDefinitions);
        PostWorkerTask(WorkerTaskReadAllUserDataItems);
    }
}

void WaitForWorker(PRunLoop* ownLoop, const PWChar* taskName, void (*afterSlice)(void* context),
                   void* context, bool (*keepWaiting)(void* context)) {
    // One slice; false once the waiter gave up.
    auto slice = [&](int64_t ms) {
        ownLoop->RunFor(ms, PRunLoopModeDefault, PRunLoopSourceAll);
        if (afterSlice) afterSlice(context);
        return !keepWaiting || keepWaiting(context);
    };
    while (IsWorkerTaskPending(taskName, PRunLoopPendingAll))
        if (!slice(10)) return;
    if (!GetWorkerRunLoop()) return;
    if (!slice(100)) return;
    // A slice can run out before it served what the worker had already posted (a busy machine):
    // serve that too, so the reads a connection change posts are queued before the worker is asked.
    ownLoop->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourceAll);
    // Also while this loop has work due: a connection change that the worker's last task posted
    // here asks for more reads, and the wait is not over until they are queued and done.
    while (HasWorkerPendingWork(PRunLoopPendingAll) || ownLoop->HasDueWork())
        if (!slice(10)) return;
}
