#include "app/core/main_tasks.h"

#include <cmath>

#include "app/core/translate.h"
#include "app/core/worker.h"

namespace {

const PVariant* Argument(const PVariantArray& arguments, uint32_t index, PVariantKind kind) {
    if (index >= arguments.GetCount()) return nullptr;
    const PVariant* value = arguments.GetAt(index);
    return value && value->GetKind() == kind ? value : nullptr;
}

void LogBadArguments(const PWChar* task) {
    AppDebugLog(PWideString::FromFormat(u"%s: missing or wrong arguments, ignored.", task));
}

// The run loop hands every task the context it was registered with; one slot per task keeps the
// handler and the owner together.
struct TaskSlot {
    const PWChar* name;
    void (*handle)(MainTasks& tasks, const PVariantArray& arguments);
};

const TaskSlot kSlots[OrvaneAppTaskCount] = {
    {OrvaneAppTaskPushStatusString, [](MainTasks& t, const PVariantArray& a) { t.PushStatusString(a); }},
    {OrvaneAppTaskPopLastStatusString, [](MainTasks& t, const PVariantArray&) { t.PopLastStatusString(); }},
    {OrvaneAppTaskShowUserInfoAlert,
     [](MainTasks& t, const PVariantArray& a) { t.ShowAlert(UserAlertKindInformation, a); }},
    {OrvaneAppTaskShowUserWarningAlert,
     [](MainTasks& t, const PVariantArray& a) { t.ShowAlert(UserAlertKindWarning, a); }},
    {OrvaneAppTaskShowUserErrorAlert,
     [](MainTasks& t, const PVariantArray& a) { t.ShowAlert(UserAlertKindError, a); }},
    {OrvaneAppTaskOnConnectionStatusChange,
     [](MainTasks& t, const PVariantArray&) { t.OnConnectionStatusChange(); }},
    {OrvaneAppTaskOnBlockStatsUpdated, [](MainTasks& t, const PVariantArray&) { t.OnBlockStatsUpdated(); }},
    {OrvaneAppTaskOnFirmwareUpgradeStart,
     [](MainTasks& t, const PVariantArray& a) { t.OnFirmwareUpgradeStart(a); }},
    {OrvaneAppTaskOnFirmwareUpgradeProgress,
     [](MainTasks& t, const PVariantArray& a) { t.OnFirmwareUpgradeProgress(a); }},
    {OrvaneAppTaskOnFirmwareUpgradeEnd, [](MainTasks& t, const PVariantArray&) { t.OnFirmwareUpgradeEnd(); }},
};

void RunTask(PRunLoop*, void* context, PVariantArray* arguments, PVariantArray*) {
    const MainTasks::Slot* slot = static_cast<const MainTasks::Slot*>(context);
    static const PVariantArray kNone;
    kSlots[slot->index].handle(*slot->owner, arguments ? *arguments : kNone);
}

} // namespace

PWideString FormatBlockStats(const UserDataStorageInfo& info) {
    if (info.TotalBlockCount == 0) return PWideString();
    return PWideString::FromFormat(u"Blocks Free %u/%u", static_cast<unsigned>(info.FreeBlockCount),
                                   static_cast<unsigned>(info.TotalBlockCount));
}

int ProgressValueFromFraction(double fraction) {
    if (std::isnan(fraction) || fraction <= 0) return 0;
    if (fraction >= 1) return MainProgressMaximum;
    // In extended precision, as the bar always moved: 0.29 (stored just below 0.29) gives 2899, where
    // a double product would round up to 2900 first.
    return static_cast<int>(static_cast<long double>(fraction) * MainProgressMaximum);
}

ProgressTimeEstimate::ProgressTimeEstimate(int maximum, uint64_t openedMs)
    : maximum_(maximum > 0 ? maximum : 1), openedMs_(openedMs), lastMs_(openedMs) {}

void ProgressTimeEstimate::Report(int value, uint64_t nowMs) {
    if (nowMs < lastMs_) nowMs = lastMs_;
    lastMs_ = nowMs;
    if (value < 0) value = 0;
    if (value > maximum_) value = maximum_;
    if (!moved_) {
        // The first movement starts the measurement; what came before was no transfer.
        if (value > 0) {
            moved_ = true;
            movedValue_ = value;
            movedMs_ = nowMs;
        }
        return;
    }
    const uint64_t span = nowMs - movedMs_;
    if (value <= movedValue_ || span < MinimumSpanMs) return;
    const auto ceilSeconds = [](double ms) { return static_cast<uint32_t>(std::ceil(ms / 1000.0)); };
    const double msPerStep = static_cast<double>(span) / (value - movedValue_);
    const double remainingMs = msPerStep * (maximum_ - value);
    hasEstimate_ = true;
    remainingSeconds_ = ceilSeconds(remainingMs);
    estimatedSeconds_ = ceilSeconds(static_cast<double>(nowMs - openedMs_) + remainingMs);
}

uint32_t ProgressTimeEstimate::GetElapsedSeconds() const {
    return static_cast<uint32_t>((lastMs_ - openedMs_) / 1000);
}

bool MainTasks::Register(PRunLoop* loop) {
    if (!loop) return false;
    bool ok = true;
    for (uint32_t i = 0; i < OrvaneAppTaskCount; ++i) {
        slots_[i] = {this, i};
        ok = loop->RegisterTask(kSlots[i].name, PRunLoopModeNormal, &RunTask, &slots_[i]) && ok;
    }
    return ok;
}

void MainTasks::PushStatusString(const PVariantArray& arguments) {
    const PVariant* text = Argument(arguments, 0, PVariantKindString);
    if (!text) return LogBadArguments(OrvaneAppTaskPushStatusString);
    AppDebugLog(text->GetString());
    if (view_) view_->PushStatus(text->GetString());
}

void MainTasks::PopLastStatusString() {
    if (view_) view_->PopStatus();
}

PWideString ConnectionLostMessage() {
    return TranslateText(u"Connection to the Orvane device has been lost!");
}

PWideString UnsavedChangesLostSentence() {
    return TranslateText(u"Your unsaved changes on this page were not saved.");
}

void MainTasks::ShowAlert(UserAlertKind kind, const PVariantArray& arguments) {
    const PVariant* caption = Argument(arguments, 0, PVariantKindString);
    const PVariant* message = Argument(arguments, 1, PVariantKindString);
    if (!caption || !message) return LogBadArguments(u"OrvaneAppTask_ShowUser*Alert");
    if (kind != UserAlertKindWarning && kind != UserAlertKindError) kind = UserAlertKindInformation;
    const PVariant* mark = Argument(arguments, 2, PVariantKindInt64);
    if (!view_) return;
    PWideString text = message->GetString();
    if (mark && mark->GetInt64() == UserAlertMarkConnectionLost) {
        // The connection change that follows this alert replaces the editor: say what is lost with
        // it, and end first what was asked about that page (no question outlives its page).
        if (view_->HasUnsavedChanges()) text += PWideString(u"\n\n") + UnsavedChangesLostSentence();
        view_->EndPageDialogs();
    }
    view_->ShowAlert(kind, caption->GetString(), text);
}

void MainTasks::OnConnectionStatusChange() {
    // One reading decides the page, the reads and the firmware field, so they always agree even
    // when the connection drops meanwhile.
    const bool connected = IsDeviceConnected();
    if (view_) {
        view_->EndPageDialogs();
        view_->ShowPage(connected ? PageType::Profiles : PageType::NotConnected);
    }
    PostConnectionChangeReads(connected);
    if (!view_) return;
    if (connected) {
        const PWideString version = GetFirmwareVersion();
        const PWideString format = TranslateText(u"Firmware Version: %s");
        view_->SetStatusField(MainStatusFieldFirmware,
                              PWideString::FromFormat(format.GetBuffer(), version.GetBuffer()));
    } else {
        view_->SetStatusField(MainStatusFieldFirmware, PWideString());
        // The statistics read posted above may wait behind a long task (a firmware upgrade): the
        // field of a device that is gone is cleared now.
        view_->SetStatusField(MainStatusFieldBlocks, PWideString());
    }
}

void MainTasks::OnBlockStatsUpdated() {
    if (view_) view_->SetStatusField(MainStatusFieldBlocks, FormatBlockStats(GetUserDataStorageInfo()));
}

void MainTasks::OnFirmwareUpgradeStart(const PVariantArray& arguments) {
    const PVariant* path = Argument(arguments, 0, PVariantKindString);
    const PVariant* address = Argument(arguments, 1, PVariantKindInt64);
    if (!path || !address) return LogBadArguments(OrvaneAppTaskOnFirmwareUpgradeStart);
    flagAddress_ = address->GetInt64();
    if (view_) view_->StartProgress(path->GetString(), MainProgressMaximum);
}

void MainTasks::OnFirmwareUpgradeProgress(const PVariantArray& arguments) {
    const PVariant* fraction = Argument(arguments, 0, PVariantKindDouble);
    if (!fraction) LogBadArguments(OrvaneAppTaskOnFirmwareUpgradeProgress);
    // The worker waits for an answer, so a bad argument still gets one (the bar stays at 0).
    const int value = ProgressValueFromFraction(fraction ? fraction->GetDouble() : NAN);
    const bool goOn = view_ ? view_->UpdateProgress(value) : true;
    if (flagAddress_ != 0) StoreFirmwareUpgradeAnswer(flagAddress_, goOn);
}

void MainTasks::OnFirmwareUpgradeEnd() {
    flagAddress_ = 0;
    if (view_) view_->EndProgress();
}

bool PumpMainLoop(PRunLoop* loop, bool closing) {
    if (!loop || closing) return false;
    // A task that shows a modal box runs the toolkit's loop, whose idle events come back here:
    // serving the loop again would stack alerts and run later tasks before the earlier one ended.
    if (!loop->GetCurrentMode().IsEmpty()) return false;
    loop->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourceAll);
    return true;
}

bool StartApplication(PRunLoop* loop, MainTasks& tasks, uint32_t timeoutMs, PWideString* error) {
    auto fail = [&](const PWChar* why) {
        if (error) *error = why;
        AppDebugLog(why);
        StopWorker();
        WaitForWorkerStop(timeoutMs);
        SetMainRunLoop(nullptr);
        return false;
    };
    if (!tasks.Register(loop)) return fail(u"The main thread's tasks could not be registered.");
    SetMainRunLoop(loop);
    if (!StartWorker()) return fail(u"The device worker thread could not be started.");
    if (!WaitForWorkerRunLoop(timeoutMs)) return fail(u"The device worker did not start in time.");
    return true;
}

bool StopApplication(uint32_t timeoutMs) {
    StopWorker();
    const bool stopped = WaitForWorkerStop(timeoutMs);
    SetMainRunLoop(nullptr);
    return stopped;
}
