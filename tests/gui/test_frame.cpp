// The main window, its menus, status bar and editor panels, the About and PID lookup dialogs, the
// embedded images and the string bridge, under Xvfb. The device is a fake behind the worker's
// pass-thru table.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/htmllbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/scrolwin.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/worker.h"
#include "app/gui/about_dialog.h"
#include "app/gui/embedded_images.h"
#include "app/gui/file_dialogs.h"
#include "app/gui/orvane_app.h"
#include "app/gui/orvane_frame.h"
#include "app/gui/page_dialogs.h"
#include "app/gui/pid_lookup_dialog.h"
#include "app/gui/string_bridge.h"
#include "runtime/pfilecrypto.h"
#include "tests/app/cache_records.h"
#include "tests/app/fake_passthru.h"
#include "tests/gui/gui_harness.h"

namespace {

std::string U8(const wxString& text) {
    return std::string(text.utf8_str().data());
}

class FrameTest : public gui::GuiTest {
protected:
    void SetUp() override {
        gui::GuiTest::SetUp();
        ResetDeviceDataCache();
        SetDebugEnabled(false);
        ClearTechlog();
        frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, ORVANE_FRAME_TITLE, wxDefaultPosition,
                                wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
        frame->Show(true);
        gui::Pump(20);
    }
    void TearDown() override {
        host.Stop(10000);
        gui::GuiTest::TearDown();
        ResetDeviceDataCache();
        SetDebugEnabled(false);
    }

    // Main loop, tasks and worker for the frame, served from idle events like the application.
    void StartHost() {
        PWideString error;
        ASSERT_TRUE(host.Start(frame, 10000, &error));
        gui::SetIdleHandler([this] { host.Pump(); });
    }
    // Connects to the fake device and waits until its data has been read.
    void Connect() {
        ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
        ASSERT_TRUE(gui::PumpUntil([&] {
            return frame->GetPageType() == PageType::Profiles && !HasWorkerPendingWork(PRunLoopPendingAll) &&
                   !host.GetLoop()->HasPendingWork(PRunLoopPendingAll);
        }));
    }
    wxString Field(int field) { return frame->m_statusBar->GetStatusText(field); }
    wxMenuItem* MenuItem(int id) {
        frame->DoMenuUpdates();
        return frame->GetMenuBar()->FindItem(id);
    }
    // After a wait: everything takes input again, without the busy cursor.
    void ExpectInputTaken() {
        EXPECT_FALSE(frame->IsWaiting());
        EXPECT_TRUE(frame->IsEnabled());
        EXPECT_TRUE(frame->m_contentPanel->IsEnabled());
        for (size_t i = 0; i < frame->GetMenuBar()->GetMenuCount(); ++i)
            EXPECT_TRUE(frame->GetMenuBar()->IsEnabledTop(i)) << i;
        EXPECT_FALSE(wxIsBusy());
    }

    FakePassThru device;
    OrvaneMainHost host;
    OrvaneFrame* frame = nullptr;
};

// ---- Controls ------------------------------------------------------------------------------------

enum Kind { Button, BitmapButton, CheckBox, Choice, Text, Spin, List, Panel, StatusBar };

bool IsKind(wxWindow* w, Kind kind) {
    switch (kind) {
        case Button:
            return dynamic_cast<wxButton*>(w) && !dynamic_cast<wxBitmapButton*>(w);
        case BitmapButton:
            return dynamic_cast<wxBitmapButton*>(w);
        case CheckBox:
            return dynamic_cast<wxCheckBox*>(w);
        case Choice:
            return dynamic_cast<wxChoice*>(w);
        case Text:
            return dynamic_cast<wxTextCtrl*>(w);
        case Spin:
            return dynamic_cast<wxSpinCtrl*>(w);
        case List:
            return dynamic_cast<wxSimpleHtmlListBox*>(w);
        case Panel:
            return dynamic_cast<wxScrolledWindow*>(w);
        case StatusBar:
            return dynamic_cast<wxStatusBar*>(w);
    }
    return false;
}

TEST_F(FrameTest, ControlsHaveTheirClassLabelNameAndParent) {
    // parent: "frame", "panel", or the label of the group box that holds the control.
    const struct {
        int id;
        Kind kind;
        const char* label;
        const char* name;
        const char* parent;
    } table[] = {
        {ID_STATUSBAR, StatusBar, nullptr, "statusBar", "frame"},
        {ID_CONTENT_PANEL, Panel, nullptr, "panel", "frame"},
        {ID_PAGE_LIST, List, nullptr, "simpleHtmlListBox", "panel"},
        {ID_BACK_BUTTON, BitmapButton, nullptr, "button", "panel"},
        {ID_DISCONNECT_BUTTON, BitmapButton, nullptr, "button", "panel"},
        {ID_PAGE_TEXT, Text, nullptr, "text", "panel"},
        {ID_TEXT_SAVE, Button, "Save", "button", "panel"},
        {ID_TEXT_CANCEL, Button, "Cancel", "button", "panel"},
        {ID_TEXT_RESET, Button, "Reset", "button", "panel"},
        {ID_TEXT_LOOKUP_PID, Button, "Lookup PID", "button", "panel"},
        {ID_LINE1_LEFT_CHOICE, Choice, nullptr, "choice", "panel"},
        {ID_LINE1_RIGHT_CHOICE, Choice, nullptr, "choice", "panel"},
        {ID_LINE2_LEFT_CHOICE, Choice, nullptr, "choice", "panel"},
        {ID_LINE2_RIGHT_CHOICE, Choice, nullptr, "choice", "panel"},
        {ID_SIMPLE_SAVE, Button, "Save", "button", "panel"},
        {ID_SIMPLE_CANCEL, Button, "Cancel", "button", "panel"},
        {ID_SIMPLE_RESET, Button, "Reset", "button", "panel"},
        {ID_ALARM_ENABLED, CheckBox, "Alarm Enabled", "check", "panel"},
        {ID_ALARM_MASK_HUD, CheckBox, "HUD", "check", "Alarm Display Mask"},
        {ID_ALARM_MASK_DIC, CheckBox, "DIC", "check", "Alarm Display Mask"},
        {ID_ALARM_MASK_RADIO, CheckBox, "Radio", "check", "Alarm Display Mask"},
        {ID_ALARM_AUDIBLE, CheckBox, "Audible", "check", "Alarm Flags"},
        {ID_ALARM_CONTINUOUS, CheckBox, "Continuous", "check", "Alarm Flags"},
        {ID_ALARM_DURATION, Spin, nullptr, "wxSpinCtrl", "panel"},
        {ID_ALARM_BEEP_TYPE, Choice, nullptr, "choice", "panel"},
        {ID_ALARM_WARNING_TEXT, Text, nullptr, "text", "panel"},
        {ID_ALARM_CONDITION, Text, nullptr, "text", "panel"},
        {ID_ALARM_SAVE, Button, "Save", "button", "panel"},
        {ID_ALARM_CANCEL, Button, "Cancel", "button", "panel"},
        {ID_ALARM_CLEAR, Button, "Clear", "button", "panel"},
        {ID_ALARM_LOOKUP_PID, Button, "Lookup PID", "button", "panel"},
        {ID_CALCPID_NAME, Text, nullptr, "text", "panel"},
        {ID_CALCPID_UNITS, Text, nullptr, "text", "panel"},
        {ID_CALCPID_ACRONYM, Text, nullptr, "text", "panel"},
        {ID_CALCPID_PRECISION, Spin, nullptr, "wxSpinCtrl", "panel"},
        {ID_CALCPID_EXPRESSION, Text, nullptr, "text", "panel"},
        {ID_CALCPID_SAVE, Button, "Save", "button", "panel"},
        {ID_CALCPID_CANCEL, Button, "Cancel", "button", "panel"},
        {ID_CALCPID_CLEAR, Button, "Clear", "button", "panel"},
        {ID_CALCPID_LOOKUP_PID, Button, "Lookup PID", "button", "panel"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.id);
        wxWindow* w = frame->FindWindow(row.id);
        ASSERT_TRUE(w);
        EXPECT_TRUE(IsKind(w, row.kind)) << w->GetClassInfo()->GetClassName();
        if (row.label) {
            EXPECT_EQ(U8(w->GetLabel()), row.label);
        }
        EXPECT_EQ(U8(w->GetName()), row.name);
        const std::string parent = row.parent;
        if (parent == "frame") {
            EXPECT_EQ(w->GetParent(), frame);
        } else if (parent == "panel") {
            EXPECT_EQ(w->GetParent(), frame->m_contentPanel);
        } else {
            wxStaticBox* box = dynamic_cast<wxStaticBox*>(w->GetParent());
            ASSERT_TRUE(box);
            EXPECT_EQ(U8(box->GetLabel()), parent);
            EXPECT_EQ(box->GetParent(), frame->m_contentPanel);
        }
        // Nothing is ticked or filled at first.
        if (row.kind == CheckBox) {
            EXPECT_FALSE(static_cast<wxCheckBox*>(w)->GetValue());
        }
        if (row.kind == Text) {
            EXPECT_TRUE(static_cast<wxTextCtrl*>(w)->GetValue().empty());
        }
        if (row.kind == Choice && row.id != ID_ALARM_BEEP_TYPE) {
            EXPECT_EQ(static_cast<wxChoice*>(w)->GetCount(), 0u);
            EXPECT_EQ(static_cast<wxChoice*>(w)->GetSelection(), wxNOT_FOUND);
        }
    }

    EXPECT_EQ(frame->GetId(), ID_ORVANEFRAME);
    EXPECT_EQ(frame->m_statusBar->GetFieldsCount(), 4);
    EXPECT_EQ(frame->GetTitle(), "Orvane Display Controller Configuration Utility");
    EXPECT_EQ(frame->m_headerBitmap->GetSize(), wxSize(200, 68));
    EXPECT_TRUE(frame->m_headerBitmap->GetBitmap().IsOk());
    EXPECT_EQ(frame->GetIcons().GetIconCount(), 6u);
    EXPECT_TRUE(frame->m_navigationTitle->GetFont().GetWeight() == wxFONTWEIGHT_BOLD);

    EXPECT_EQ(frame->m_alarmDuration->GetMin(), 1);
    EXPECT_EQ(frame->m_alarmDuration->GetMax(), 5);
    EXPECT_EQ(frame->m_alarmDuration->GetValue(), 1);
    EXPECT_EQ(frame->m_calcPidPrecision->GetMin(), 0);
    EXPECT_EQ(frame->m_calcPidPrecision->GetMax(), 5);
    EXPECT_EQ(frame->m_calcPidPrecision->GetValue(), 0);
    frame->m_alarmDuration->SetValue(9);
    EXPECT_EQ(frame->m_alarmDuration->GetValue(), 5);
    frame->m_calcPidPrecision->SetValue(-3);
    EXPECT_EQ(frame->m_calcPidPrecision->GetValue(), 0);

    ASSERT_EQ(frame->m_alarmBeepType->GetCount(), 2u);
    EXPECT_EQ(frame->m_alarmBeepType->GetString(0), "Beep Type 1");
    EXPECT_EQ(frame->m_alarmBeepType->GetString(1), "Beep Type 2");
    EXPECT_EQ(frame->m_alarmBeepType->GetSelection(), 0);

    for (wxTextCtrl* multi :
         {frame->m_pageText, frame->m_alarmWarningText, frame->m_alarmCondition, frame->m_calcPidExpression})
        EXPECT_TRUE(multi->IsMultiLine());

    // The fixed-pitch face on exactly the page text and the two alarm texts.
    std::set<int> fixedPitch;
    std::vector<wxWindow*> pending(frame->m_contentPanel->GetChildren().begin(),
                                   frame->m_contentPanel->GetChildren().end());
    while (!pending.empty()) {
        wxWindow* w = pending.back();
        pending.pop_back();
        if (w->GetFont().GetFaceName() == "Courier New") fixedPitch.insert(w->GetId());
        for (wxWindow* child : w->GetChildren())
            pending.push_back(child);
    }
    EXPECT_EQ(fixedPitch, (std::set<int>{ID_PAGE_TEXT, ID_ALARM_WARNING_TEXT, ID_ALARM_CONDITION}));
}

TEST_F(FrameTest, StartsOnTheNotConnectedPageWithItsButtonsHidden) {
    EXPECT_EQ(frame->GetPageType(), PageType::NotConnected);
    EXPECT_FALSE(frame->m_backButton->IsShown());
    EXPECT_FALSE(frame->m_disconnectButton->IsShown());
    EXPECT_TRUE(frame->m_list->IsShown());
    EXPECT_TRUE(frame->m_description->IsShown());
    EXPECT_FALSE(frame->m_pageText->IsShown());
    EXPECT_FALSE(frame->m_alarmEnabled->IsShown());
    EXPECT_FALSE(frame->m_calcPidName->IsShown());
    EXPECT_FALSE(frame->IsClosing());
}

// ---- Status bar, alerts, progress ------------------------------------------------------------------

TEST_F(FrameTest, StatusStackOnFieldOne) {
    frame->PushStatus(u"Connecting...");
    frame->PushStatus(u"Reading PIDs...");
    EXPECT_EQ(Field(1), "Reading PIDs...");
    frame->PopStatus();
    EXPECT_EQ(Field(1), "Connecting...");
    frame->PopStatus();
    EXPECT_EQ(Field(1), "");
    // One pop too many is ignored (the toolkit would assert).
    frame->PopStatus();
    EXPECT_EQ(Field(1), "");
    frame->SetStatusField(3, u"Blocks Free 1/2");
    EXPECT_EQ(Field(3), "Blocks Free 1/2");
    frame->SetStatusField(7, u"nowhere"); // no such field: ignored
    // Texts beyond the basic plane arrive whole.
    frame->PushStatus(u"Saving \U0001F4BE");
    EXPECT_EQ(Field(1), wxString::FromUTF8("Saving \xF0\x9F\x92\xBE"));
}

TEST_F(FrameTest, ConnectionChangeShowsPageVersionAndBlocks) {
    StartHost();
    Connect();
    EXPECT_EQ(Field(MainStatusFieldFirmware), "Firmware Version: 3.4.5");
    EXPECT_EQ(Field(MainStatusFieldBlocks), "Blocks Free 40/100");
    EXPECT_EQ(Field(MainStatusFieldStack), ""); // every status pushed was popped
    EXPECT_TRUE(frame->m_disconnectButton->IsShown());
    EXPECT_TRUE(MenuItem(ID_MENU_REFORMAT)->IsEnabled());

    gui::SendButton(frame->m_disconnectButton);
    ASSERT_TRUE(gui::PumpUntil([&] {
        return frame->GetPageType() == PageType::NotConnected && !HasWorkerPendingWork(PRunLoopPendingAll) &&
               !host.GetLoop()->HasPendingWork(PRunLoopPendingAll);
    }));
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(Field(MainStatusFieldFirmware), "");
    EXPECT_EQ(Field(MainStatusFieldBlocks), "");
    EXPECT_FALSE(MenuItem(ID_MENU_REFORMAT)->IsEnabled());
    // Firmware Upgrade is always offered.
    EXPECT_TRUE(MenuItem(ID_MENU_FIRMWARE_UPGRADE)->IsEnabled());
}

TEST_F(FrameTest, AlertFromTheWorkerThreadHoldsBackTheTasksBehindIt) {
    StartHost();
    gui::ExpectDialog({"Error", "Device gone.", wxOK | wxICON_ERROR, wxID_OK, [&](wxDialog*) {
                           // Idle events keep coming while the box is open: the push queued
                           // behind it must wait.
                           gui::Pump(100);
                           EXPECT_EQ(Field(1), "");
                       }});
    std::thread worker([] {
        ShowUserAlert(u"Error", u"Device gone.", UserAlertKindError);
        PVariantArray arguments;
        arguments.Append(PVariant(u"Queued"));
        PostMainTask(OrvaneAppTaskPushStatusString, arguments);
    });
    worker.join();
    EXPECT_TRUE(gui::PumpUntil([&] { return Field(1) == "Queued"; }));
    EXPECT_EQ(gui::PendingDialogCount(), 0u);

    gui::ExpectDialog({"Note", "Saved.", wxOK | wxICON_INFORMATION, wxID_OK, nullptr});
    gui::ExpectDialog({"Careful", "Hot.", wxOK | wxICON_EXCLAMATION, wxID_OK, nullptr});
    ShowUserAlert(u"Note", u"Saved.", 0);
    ShowUserAlert(u"Careful", u"Hot.", UserAlertKindWarning);
    EXPECT_TRUE(gui::PumpUntil([&] { return gui::PendingDialogCount() == 0; }));
}

const char kCancelUpgradeQuestion[] = "The device will stay in its boot loader until an upgrade completes.";

TEST_F(FrameTest, FirmwareProgressDialogAnswersAndGoesAway) {
    MainTasks tasks(frame);
    SetFirmwareUpgradeContinueFlagForTesting(1); // as the worker sets it when a reflash starts
    PVariantArray start;
    start.Append(PVariant(u"/tmp/new-firmware.ehx"));
    start.Append(PVariant(GetFirmwareUpgradeContinueFlagAddress()));
    auto progress = [&](double fraction) {
        PVariantArray arguments;
        arguments.Append(PVariant(fraction));
        tasks.OnFirmwareUpgradeProgress(arguments);
    };

    tasks.OnFirmwareUpgradeStart(start);
    wxGenericProgressDialog* dialog = frame->GetProgressDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->GetTitle(), "Reflashing Firmware");
    EXPECT_EQ(dialog->GetMessage(), "/tmp/new-firmware.ehx");
    EXPECT_EQ(dialog->GetRange(), 10000);
    EXPECT_TRUE(wxIsBusy());

    progress(0.29);
    EXPECT_EQ(dialog->GetValue(), 2899);
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 1);
    progress(0.99999);
    EXPECT_EQ(dialog->GetValue(), 9999);
    progress(std::nan(""));
    EXPECT_EQ(dialog->GetValue(), 0);
    EXPECT_EQ(dialog->GetMessage(), "/tmp/new-firmware.ehx"); // the message stays

    // Cancel, confirmed: the next progress answers "stop".
    wxWindow* cancel = dialog->FindWindow(wxID_CANCEL);
    ASSERT_TRUE(cancel);
    gui::ExpectDialog({"Warning", kCancelUpgradeQuestion, wxYES_NO, wxID_YES, nullptr});
    gui::SendButton(cancel);
    progress(0.5);
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 0);

    tasks.OnFirmwareUpgradeEnd();
    EXPECT_EQ(frame->GetProgressDialog(), nullptr);
    EXPECT_FALSE(wxIsBusy());
    EXPECT_TRUE(frame->IsEnabled());
    // Without a dialog the frame answers "go on".
    EXPECT_TRUE(frame->UpdateProgress(5000));
}

// The value beside one of the progress dialog's time captions.
wxString TimeShown(wxWindow* dialog, const wxString& caption) {
    const wxWindowList& children = dialog->GetChildren();
    for (auto it = children.begin(); it != children.end(); ++it) {
        wxStaticText* text = dynamic_cast<wxStaticText*>(*it);
        if (!text || text->GetLabel() != caption) continue;
        ++it;
        wxStaticText* value = it != children.end() ? dynamic_cast<wxStaticText*>(*it) : nullptr;
        return value ? value->GetLabel() : wxString("(no value)");
    }
    return "(no caption)";
}

class FirmwareProgressTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        SetFirmwareUpgradeContinueFlagForTesting(1); // as the worker sets it when a reflash starts
    }
    void Start(const PWideString& path = u"/tmp/new-firmware.ehx") {
        PVariantArray start;
        start.Append(PVariant(path));
        start.Append(PVariant(GetFirmwareUpgradeContinueFlagAddress()));
        tasks.OnFirmwareUpgradeStart(start);
    }
    void Progress(double fraction) {
        PVariantArray arguments;
        arguments.Append(PVariant(fraction));
        tasks.OnFirmwareUpgradeProgress(arguments);
    }
    MainTasks tasks{nullptr};
};

// Cancel leaves the device in its boot loader: the button, Escape and the close box ask first, No
// (the default) goes on, and an upgrade that ends while the question is open ends the question and
// takes the dialog off the screen at once: the end never waits on the question.
TEST_F(FirmwareProgressTest, CancelAsksFirst) {
    tasks.SetView(frame);
    const char* const ways[] = {"button", "escape", "close box"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        SetFirmwareUpgradeContinueFlagForTesting(1);
        Start();
        wxWeakRef<wxGenericProgressDialog> dialog(frame->GetProgressDialog());
        ASSERT_TRUE(dialog);
        const auto cancel = [&] {
            if (std::string(way) == "button") {
                gui::SendButton(dialog->FindWindow(wxID_CANCEL));
            } else if (std::string(way) == "escape") {
                wxKeyEvent key(wxEVT_CHAR_HOOK);
                key.m_keyCode = WXK_ESCAPE;
                key.SetEventObject(dialog);
                dialog->GetEventHandler()->ProcessEvent(key);
            } else {
                dialog->Close();
            }
        };
        // Over the progress dialog: a question parented elsewhere raises its parent over it.
        gui::ExpectDialog({"Warning", kCancelUpgradeQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION,
                           wxID_NO, [&](wxDialog* question) { EXPECT_EQ(question->GetParent(), dialog); }});
        cancel();
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        Progress(0.3);
        EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 1) << "No goes on";
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->IsShown());

        gui::ExpectDialog({"Warning", kCancelUpgradeQuestion, wxYES_NO, wxID_YES, nullptr});
        cancel();
        Progress(0.4);
        EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 0) << "Yes cancels";
        tasks.OnFirmwareUpgradeEnd();
        EXPECT_FALSE(dialog);
    }

    // The upgrade ends while the question is open.
    SetFirmwareUpgradeContinueFlagForTesting(1);
    Start();
    wxWeakRef<wxGenericProgressDialog> dialog(frame->GetProgressDialog());
    gui::ExpectDialog({"Warning", kCancelUpgradeQuestion, wxYES_NO, wxID_YES, [&](wxDialog* question) {
                           tasks.OnFirmwareUpgradeEnd();
                           EXPECT_EQ(question->GetReturnCode(), wxID_NO)
                               << "the question outlived the upgrade";
                           ASSERT_TRUE(dialog);
                           EXPECT_FALSE(dialog->IsShown()) << "the end waited on the question";
                       }});
    gui::SendButton(dialog->FindWindow(wxID_CANCEL));
    EXPECT_EQ(frame->GetProgressDialog(), nullptr);
    EXPECT_FALSE(wxIsBusy());
    EXPECT_TRUE(gui::PumpUntil([&] { return !dialog; }));
    EXPECT_TRUE(frame->IsEnabled());
}

// The dialog opens seconds before the transfer moves; the first movement must not be read as the
// rate of the whole time since the opening (an estimate of hours for a transfer of seconds).
TEST_F(FirmwareProgressTest, NoEstimateUntilTheTransferHasMoved) {
    tasks.SetView(frame);
    Start();
    wxGenericProgressDialog* dialog = frame->GetProgressDialog();
    ASSERT_TRUE(dialog);
    Progress(0.0);
    gui::Pump(2100); // boot loader entry and reconnect
    Progress(0.0001);
    EXPECT_EQ(TimeShown(dialog, "Estimated time:"), "Unknown");
    EXPECT_EQ(TimeShown(dialog, "Remaining time:"), "Unknown");
    EXPECT_NE(TimeShown(dialog, "Elapsed time:"), "Unknown");
    // Once it moves on at a steady rate, the estimate follows that rate: about 8 s to go.
    Progress(0.1);
    gui::Pump(1100);
    Progress(0.2);
    EXPECT_TRUE(TimeShown(dialog, "Remaining time:").StartsWith("0:00:"))
        << U8(TimeShown(dialog, "Remaining time:"));
    EXPECT_TRUE(TimeShown(dialog, "Estimated time:").StartsWith("0:00:"))
        << U8(TimeShown(dialog, "Estimated time:"));
    tasks.OnFirmwareUpgradeEnd();
}

// The main window's close box (also Alt+F4 and File > Exit) during an upgrade asks the upgrade's
// cancel question: a disabled window would ignore it without a word. No goes on; Yes cancels as
// Cancel does, and the window closes once the upgrade has stopped. Meanwhile the window takes no
// other input.
TEST_F(FirmwareProgressTest, ClosingTheWindowAsksTheCancelQuestion) {
    tasks.SetView(frame);
    Start();
    Progress(0.1);
    wxWeakRef<wxGenericProgressDialog> dialog(frame->GetProgressDialog());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(frame->IsEnabled()) << "a disabled window ignores its close box";
    EXPECT_FALSE(frame->m_contentPanel->IsEnabled());
    wxMenuBar* bar = frame->GetMenuBar();
    EXPECT_TRUE(bar->IsEnabledTop(0)) << "File stays";
    for (size_t i = 1; i < bar->GetMenuCount(); ++i)
        EXPECT_FALSE(bar->IsEnabledTop(i)) << i;

    gui::ExpectDialog({"Warning", kCancelUpgradeQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION,
                       wxID_NO, [&](wxDialog* question) { EXPECT_EQ(question->GetParent(), dialog); }});
    EXPECT_FALSE(frame->Close(false));
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    Progress(0.2);
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 1) << "No goes on";
    EXPECT_FALSE(frame->IsClosing());

    wxWeakRef<OrvaneFrame> window(frame);
    gui::ExpectDialog({"Warning", kCancelUpgradeQuestion, wxYES_NO, wxID_YES, nullptr});
    gui::SendMenu(frame, ID_MENU_EXIT);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    Progress(0.3);
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 0) << "Yes cancels";
    gui::Pump(50);
    ASSERT_TRUE(window) << "the window waits for the upgrade to stop";
    EXPECT_FALSE(frame->IsClosing());
    // The worker ends the upgrade and reports it; the window goes instead of showing the report.
    tasks.OnFirmwareUpgradeEnd();
    tasks.ShowAlert(UserAlertKindError, [] {
        PVariantArray arguments;
        arguments.Append(PVariant(u"Error"));
        arguments.Append(PVariant(u"User cancelled."));
        return arguments;
    }());
    EXPECT_TRUE(gui::PumpUntil([&] { return !window; }));
    frame = nullptr;
}

// After the upgrade and its report the keyboard focus is back in the list: the progress dialog
// disabled the window, which drops the focus of the control that had it.
TEST_F(FirmwareProgressTest, ListHasTheFocusAfterTheUpgradeAndItsReport) {
    tasks.SetView(frame);
    frame->m_list->SetFocus();
    gui::Pump(50);
    ASSERT_EQ(wxWindow::FindFocus(), frame->m_list);
    Start();
    Progress(0.5);
    gui::Pump(50);
    int focusIn = 0;
    frame->m_list->Bind(wxEVT_SET_FOCUS, [&](wxFocusEvent& event) {
        ++focusIn;
        event.Skip();
    });
    tasks.OnFirmwareUpgradeEnd();
    gui::ExpectDialog({"Done", "Success.", wxOK | wxICON_INFORMATION, wxID_OK, nullptr});
    PVariantArray done;
    done.Append(PVariant(u"Done"));
    done.Append(PVariant(u"Success."));
    tasks.ShowAlert(UserAlertKindInformation, done);
    gui::Pump(100);
    EXPECT_GT(focusIn, 0) << "the list never got the keyboard focus back";
    EXPECT_EQ(wxWindow::FindFocus(), frame->m_list);
}

// The elapsed time counts from the moment the dialog shows, also while no report comes (the
// worker's start pause, the boot loader entry).
TEST_F(FirmwareProgressTest, ElapsedTimeRunsBetweenReports) {
    tasks.SetView(frame);
    Start();
    wxGenericProgressDialog* dialog = frame->GetProgressDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(TimeShown(dialog, "Elapsed time:"), "0:00:00");
    // At least two seconds: a busy machine may show the time of a later tick first.
    EXPECT_TRUE(gui::PumpUntil([&] { return TimeShown(dialog, "Elapsed time:") >= "0:00:02"; }))
        << U8(TimeShown(dialog, "Elapsed time:"));
    EXPECT_EQ(TimeShown(dialog, "Remaining time:"), "Unknown");
    tasks.OnFirmwareUpgradeEnd();
}

// A long path is cut in the middle: the dialog stays narrower than the window.
TEST_F(FirmwareProgressTest, LongPathIsEllipsizedInTheMiddle) {
    tasks.SetView(frame);
    PWideString path(u"/home/someone/");
    for (int i = 0; i < 10; ++i)
        path += u"firmware-";
    path += u"v2.7.3.ehx";
    ASSERT_GE(path.GetLength(), 100u);
    Start(path);
    wxGenericProgressDialog* dialog = frame->GetProgressDialog();
    ASSERT_TRUE(dialog);
    gui::Pump(50);
    EXPECT_LE(dialog->GetSize().GetWidth(), frame->GetSize().GetWidth());
    EXPECT_TRUE(dialog->GetMessage().StartsWith("/home/someone/")) << U8(dialog->GetMessage());
    EXPECT_TRUE(dialog->GetMessage().EndsWith("v2.7.3.ehx")) << U8(dialog->GetMessage());
    EXPECT_TRUE(dialog->GetMessage().Contains("...")) << U8(dialog->GetMessage());
    tasks.OnFirmwareUpgradeEnd();
}

TEST_F(FrameTest, WindowGoingAwayDuringAnUpgradeTakesTheDialogWithIt) {
    StartHost();
    std::atomic<uint8_t> flag{7};
    PVariantArray start;
    start.Append(PVariant(u"/tmp/new-firmware.ehx"));
    start.Append(PVariant(static_cast<int64_t>(reinterpret_cast<uintptr_t>(&flag))));
    ASSERT_TRUE(PostMainTask(OrvaneAppTaskOnFirmwareUpgradeStart, start));
    ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetProgressDialog() != nullptr; }));
    wxWeakRef<wxGenericProgressDialog> dialog(frame->GetProgressDialog());
    wxWeakRef<OrvaneFrame> alive(frame);

    frame->Close(true);
    ASSERT_TRUE(gui::PumpUntil([&] { return !alive; }));
    EXPECT_FALSE(dialog);
    EXPECT_FALSE(wxIsBusy());
    // The worker's later tasks stay queued (the program is ending) and touch nothing.
    PVariantArray progress;
    progress.Append(PVariant(0.5));
    ASSERT_TRUE(PostMainTask(OrvaneAppTaskOnFirmwareUpgradeProgress, progress));
    ASSERT_TRUE(PostMainTask(OrvaneAppTaskOnFirmwareUpgradeEnd));
    gui::Pump(50);
    EXPECT_FALSE(host.Pump());
    EXPECT_TRUE(host.GetLoop()->HasPendingWork(PRunLoopPendingQueued));
    EXPECT_EQ(flag.load(), 7);
}

// ---- GTK's complaints (the harness fails a test on any critical or warning) ---------------------

// Wheel steps and focus changes over an editor scroll the panel; no hidden editor panel may be
// moved (GTK refuses allocations of hidden widgets).
TEST_F(FrameTest, ScrollingAndFocusOverTheAlarmEditorAreQuiet) {
    cachetest::SetSupportedDisplays(VehicleDisplayHud | VehicleDisplayDic);
    // A screen too small for the tallest editor: the window may be that small.
    frame->FitToTallestEditor(wxRect(0, 0, OrvaneFrameWidth, 420));
    frame->SetSize(OrvaneFrameWidth, 420);
    frame->m_profile = 1;
    frame->ShowPage(PageType::Alarms);
    frame->m_alarm = 0;
    frame->ShowPage(PageType::AlarmEditor);
    gui::Pump(50);
    wxScrolledWindow* panel = frame->m_contentPanel;
    int unitsX = 0, unitsY = 0;
    panel->GetVirtualSize(&unitsX, &unitsY);
    ASSERT_GT(unitsY, panel->GetClientSize().GetHeight()) << "the editor must need scrolling here";

    // GTK handles the wheel itself: a step moves the panel by lines, as Scroll does.
    const auto wheel = [&](int lines) {
        panel->Scroll(0, std::max(0, panel->GetViewStart().y + lines));
        gui::Pump(20);
    };
    const int conditionY = frame->m_alarmCondition->GetPosition().y;
    for (int i = 0; i < 3; ++i)
        wheel(3);
    int unitX = 0, unitY = 0;
    panel->GetScrollPixelsPerUnit(&unitX, &unitY);
    EXPECT_EQ(frame->m_alarmCondition->GetPosition().y, conditionY - panel->GetViewStart().y * unitY)
        << "the shown controls moved with the scroll";
    EXPECT_GT(panel->GetViewStart().y, 0) << "the wheel scrolled";
    for (wxWindow* control :
         {static_cast<wxWindow*>(frame->m_alarmCondition), static_cast<wxWindow*>(frame->m_alarmEnabled),
          static_cast<wxWindow*>(frame->m_alarmWarningText), frame->FindWindow(ID_ALARM_SAVE)}) {
        control->SetFocus();
        gui::Pump(20);
    }
    for (int i = 0; i < 3; ++i)
        wheel(-3);
    frame->SetSize(OrvaneFrameWidth, OrvaneFrameHeight);
    gui::Pump(50);
}

// A window made very small keeps room for the panel's scroll bars.
TEST_F(FrameTest, VerySmallSizesAreQuiet) {
    // An editor that needs both scroll bars at these sizes.
    cachetest::SetSupportedDisplays(VehicleDisplayHud | VehicleDisplayDic);
    frame->m_profile = 1;
    frame->ShowPage(PageType::Alarms);
    frame->m_alarm = 0;
    frame->ShowPage(PageType::AlarmEditor);
    gui::Pump(20);
    const wxSize sizes[] = {{831, 193}, {600, 150}, {400, 120}, {120, 60}, {1, 1}};
    for (const wxSize& size : sizes) {
        frame->SetSize(size);
        gui::Pump(50);
        EXPECT_GE(frame->m_contentPanel->GetSize().GetHeight(), OrvaneContentMinimumHeight) << size.x;
        EXPECT_GE(frame->m_contentPanel->GetSize().GetWidth(), OrvaneContentMinimumWidth) << size.x;
    }
}

// The open dialog leaves the existence check to us (GTK's own check passes GLib a null name):
// a chosen name that does not exist is refused with a message and the dialog comes back.
TEST_F(FrameTest, OpenDialogChecksExistenceItself) {
    StartHost();
    gui::ExpectDialog({"Open Firmware File", "", 0, wxID_OK, [](wxDialog* dialog) {
                           wxFileDialog* files = dynamic_cast<wxFileDialog*>(dialog);
                           ASSERT_TRUE(files);
                           EXPECT_FALSE(files->HasFlag(wxFD_FILE_MUST_EXIST));
                           files->SetPath("/nonexistent-orvane-dir/new.ehx");
                       }});
    gui::ExpectDialog({"Error", "Please choose an existing file.", wxOK | wxICON_ERROR, wxID_OK, nullptr});
    gui::ExpectDialog({"Open Firmware File", "", 0, wxID_CANCEL, nullptr});
    gui::SendMenu(frame, ID_MENU_FIRMWARE_UPGRADE);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    gui::Pump(100);
    EXPECT_FALSE(IsWorkerTaskPending(WorkerTaskFirmwareUpgrade, PRunLoopPendingAll));
}

// ---- Fit and finish ------------------------------------------------------------------------------

// At 800 px the firmware and block fields are as wide as their texts and the status text has the
// rest; a text too long for its field is cut with an ellipsis.
TEST_F(FrameTest, StatusFieldsFitTheirTexts) {
    frame->SetSize(800, OrvaneFrameHeight);
    const wxString status = "Reformatting Data Storage Area...";
    const wxString firmware = "Firmware Version: 2.7.3 (build 4635)";
    const wxString blocks = "Blocks Free 1020/1024";
    frame->PushStatus(FromWx(status));
    frame->SetStatusField(MainStatusFieldFirmware, FromWx(firmware));
    frame->SetStatusField(MainStatusFieldBlocks, FromWx(blocks));
    gui::Pump(50);
    wxStatusBar* bar = frame->m_statusBar;
    const wxString texts[] = {"", status, firmware, blocks};
    for (int field = 1; field < 4; ++field) {
        wxRect rect;
        ASSERT_TRUE(bar->GetFieldRect(field, rect));
        EXPECT_GE(rect.GetWidth(), bar->GetTextExtent(texts[field]).GetWidth()) << U8(texts[field]);
        EXPECT_FALSE(bar->GetField(field).IsEllipsized()) << U8(texts[field]);
    }
    wxRect help;
    ASSERT_TRUE(bar->GetFieldRect(0, help));
    EXPECT_GT(help.GetWidth(), 0);
    frame->Show(true);
    frame->Raise();
    gui::Pump(50);
    frame->PopStatus();

    // Too long to fit: cut at its end.
    const wxString longStatus = wxString('x', 400);
    frame->PushStatus(FromWx(longStatus));
    bar->Refresh();
    bar->Update();
    gui::Pump(50);
    EXPECT_TRUE(bar->HasFlag(wxSTB_ELLIPSIZE_END));
    EXPECT_TRUE(bar->GetField(1).IsEllipsized());
    frame->PopStatus();

    // Emptied fields give their room back.
    frame->SetStatusField(MainStatusFieldFirmware, PWideString());
    frame->SetStatusField(MainStatusFieldBlocks, PWideString());
    wxRect rect;
    ASSERT_TRUE(bar->GetFieldRect(3, rect));
    EXPECT_LT(rect.GetWidth(), bar->GetTextExtent(blocks).GetWidth());
}

// A window larger than the display's work area (a high scale factor on a small screen) is made to
// fit and placed on it, its menus on the screen.
TEST_F(FrameTest, WindowFitsTheDisplaysWorkArea) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    ASSERT_FALSE(area.IsEmpty());
    OrvaneFrame* big =
        new OrvaneFrame(nullptr, ID_ORVANEFRAME, ORVANE_FRAME_TITLE, wxDefaultPosition,
                        wxSize(area.GetWidth() + 400, area.GetHeight() + 600), OrvaneFrameStyle);
    big->Show(true);
    gui::Pump(50);
    const wxRect rect = big->GetRect();
    EXPECT_TRUE(area.Contains(rect)) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    // The default size on this display stays as it was (grown to fit the tallest editor), centred.
    const wxRect normal = frame->GetRect();
    wxSize expected(OrvaneFrameWidth, OrvaneFrameHeight);
    expected.IncTo(frame->GetMinSize());
    EXPECT_EQ(normal.GetSize(), expected);
    EXPECT_NEAR(normal.GetX() - area.GetX(), area.GetRight() - normal.GetRight(), 2);
    big->Destroy();
}

// The fit at the first show, with a window manager: the window may already be placed (for a size
// it had before growing) and the toolkit may not have sized it yet (its client size reads a few
// pixels). On an 800x600 screen under openbox the window neither kept its default width nor stayed
// on the screen: 630 pixels wide, its lower half below the screen's edge.
TEST_F(FrameTest, FitAtShowKeepsTheDefaultWidthAndTheWindowOnTheWorkArea) {
    const wxRect area(0, 0, OrvaneFrameWidth, 600);
    struct Case {
        const char* what;
        wxPoint placed;
        bool unsized;
    } cases[] = {
        {"placed low and right", wxPoint(169, 307), false},
        {"not sized yet", wxPoint(0, 0), true},
        {"placed low, not sized yet", wxPoint(169, 307), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame->FitToTallestEditor(area);
        frame->SetSize(OrvaneFrameWidth, 600);
        frame->Move(c.placed);
        if (c.unsized) {
            frame->SetMinSize(wxDefaultSize);
            frame->SetClientSize(2, 1);
        }
        gui::Pump(20);
        frame->FitToTallestEditor(area);
        // The X server answers the earlier resize to 2x1 (held at the toolkit's minimum width)
        // before the fitted one: on a busy machine that takes longer than a few milliseconds.
        const bool fitted = gui::PumpUntil(
            [&] { return area.Contains(frame->GetRect()) && frame->GetRect().width == OrvaneFrameWidth; },
            10000);
        const wxRect rect = frame->GetRect();
        EXPECT_TRUE(fitted) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    }
    // The window manager's own placement right after the window shows (here: moved half off the
    // display) is brought back onto the display's work area. A window of its own: the fixture's was
    // shown before the cases above, which take more than the first moments on a busy machine.
    frame->Destroy();
    gui::Pump(20);
    frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, ORVANE_FRAME_TITLE, wxDefaultPosition,
                            wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
    frame->Show(true);
    const wxRect display = wxDisplay(0u).GetClientArea();
    frame->Move(display.GetRight() - 100, display.GetBottom() - 100);
    ASSERT_TRUE(gui::PumpUntil([&] { return display.Contains(frame->GetRect()); }, 10000))
        << frame->GetRect().x << "," << frame->GetRect().y;
}

// At a scale factor of 2 (GDK_SCALE=2; ctest runs this as test_gui_frame_scale2) the window fits
// the smaller logical screen, and the logo and the list rows are drawn with twice the pixels at
// their logical size, as sharp as the text. (The buttons keep their bitmaps in bundles whose getter
// rescales to the default size, so they are looked at in screenshots.)
TEST_F(FrameTest, HighDensityScreen) {
    const double scale = frame->GetContentScaleFactor();
    if (scale < 2) GTEST_SKIP() << "needs GDK_SCALE=2";
    const wxRect area = wxDisplay(0u).GetClientArea();
    EXPECT_TRUE(area.Contains(frame->GetRect()))
        << frame->GetRect().x << "," << frame->GetRect().y << " " << frame->GetRect().width << "x"
        << frame->GetRect().height << " in " << area.width << "x" << area.height;
    const wxBitmap logo = frame->m_headerBitmap->GetBitmap();
    ASSERT_TRUE(logo.IsOk());
    EXPECT_EQ(logo.GetScaleFactor(), scale);
    EXPECT_EQ(logo.GetSize(), wxSize(200, 68) * scale);
    ASSERT_GT(frame->m_list->GetCount(), 0u);
    EXPECT_TRUE(frame->m_list->GetString(0).Contains("@200")) << U8(frame->m_list->GetString(0));
}

// The start as a user meets it under a window manager on a small screen; ctest runs this as
// test_gui_frame_openbox and test_gui_frame_metacity (800x600) and test_gui_frame_openbox_scale2
// (GDK_SCALE=2 on 1920x1080). wx shows a window whose size was last set by SetSize only once the
// window manager has told it the frame's extents, after realizing it at a 2x1 placeholder size;
// under openbox GTK laid the window out at that size first, the menu bar in 2 pixels ("Gtk-CRITICAL
// gtk_distribute_natural_allocation: assertion 'extra_space >= 0' failed" at every start). The
// harness fails the test on any such line. Then every page and editor is shown there.
TEST_F(FrameTest, StartUnderAWindowManagerIsQuietAndFitsTheWorkArea) {
    if (!std::getenv("ORVANE_TEST_WINDOW_MANAGER")) GTEST_SKIP() << "needs a window manager";
    // The fixture made and showed the window as the program does.
    const wxRect area = wxDisplay(frame).GetClientArea();
    const auto decorated = [&] {
        const wxSize extras = frame->GetSize() - frame->GetClientSize();
        return extras.y > frame->GetMenuBar()->GetSize().y + frame->m_statusBar->GetSize().y;
    };
    const auto describe = [&] {
        const wxRect rect = frame->GetRect();
        return wxString::Format("window %d,%d %dx%d (client %dx%d) on a work area of %dx%d", rect.x, rect.y,
                                rect.width, rect.height, frame->GetClientSize().x, frame->GetClientSize().y,
                                area.width, area.height);
    };
    ASSERT_TRUE(gui::PumpUntil([&] { return decorated() && area.Contains(frame->GetRect()); }, 5000))
        << U8(describe());
    gui::Pump(500); // what the window manager does in the first moments
    EXPECT_TRUE(area.Contains(frame->GetRect())) << U8(describe());
    EXPECT_GE(frame->GetRect().width, std::min(OrvaneFrameWidth, area.width)) << U8(describe());

    cachetest::SetSupportedDisplays(VehicleDisplayHud | VehicleDisplayDic);
    frame->m_profile = 1;
    frame->m_display = VehicleDisplayHud;
    frame->m_page = 2;
    frame->m_alarm = 0;
    frame->m_calcPid = 0;
    for (PageType page :
         {PageType::Profiles, PageType::Features, PageType::Pages, PageType::EditMode, PageType::TextEditor,
          PageType::SimpleEditor, PageType::Alarms, PageType::AlarmEditor, PageType::CalcPids,
          PageType::CalcPidEditor, PageType::NotConnected}) {
        SCOPED_TRACE(static_cast<int>(page));
        frame->ShowPage(page);
        gui::Pump(100);
        EXPECT_EQ(frame->GetPageType(), page);
    }
    EXPECT_TRUE(area.Contains(frame->GetRect())) << U8(describe());
}

TEST_F(FrameTest, PageTextEditorDoesNotWrap) {
    EXPECT_TRUE(frame->m_pageText->HasFlag(wxTE_MULTILINE));
    EXPECT_TRUE(frame->m_pageText->HasFlag(wxTE_DONTWRAP));
}

// ---- Menu commands -----------------------------------------------------------------------------

const char kReformatQuestion[] =
    "WARNING: You are about to reformat the data storage area of this device!\n\nThis will erase all user "
    "data "
    "and do a factory reset.\n\nYou will lose *ALL* data stored on this device!\n\nDo you want to continue?";

bool Contains(const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What a window shows during a wait on the worker, looked at from a main-loop task inside it.
struct WaitProbe {
    OrvaneFrame* frame;
    // Set on the main thread, read by the helper that holds the device until the probe has looked.
    std::atomic<bool> ran{false};
    bool waiting = false, panel = true, busy = false, frameEnabled = false;
    bool menus[4] = {false, true, true, true};

    void Register(PRunLoop* loop) {
        loop->RegisterTask(
            u"GuiTest_Probe", PRunLoopModeNormal,
            [](PRunLoop*, void* context, PVariantArray*, PVariantArray*) {
                WaitProbe* p = static_cast<WaitProbe*>(context);
                p->ran = true;
                p->waiting = p->frame->IsWaiting();
                p->panel = p->frame->m_contentPanel->IsEnabled();
                p->busy = wxIsBusy();
                p->frameEnabled = p->frame->IsEnabled();
                for (size_t i = 0; i < 4; ++i)
                    p->menus[i] = p->frame->GetMenuBar()->IsEnabledTop(i);
            },
            this);
    }
    void WaitUntilRan() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ran && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The content and every menu but File refuse input; the frame itself (its close box) and File >
    // Exit do not; the busy cursor shows.
    void ExpectInputRefused() const {
        EXPECT_TRUE(ran);
        EXPECT_TRUE(waiting);
        EXPECT_FALSE(panel);
        EXPECT_TRUE(busy);
        EXPECT_TRUE(frameEnabled);
        EXPECT_TRUE(menus[0]) << "File";
        EXPECT_FALSE(menus[1]) << "Tools";
        EXPECT_FALSE(menus[2]) << "Debug";
        EXPECT_FALSE(menus[3]) << "Help";
    }
};

TEST_F(FrameTest, ReformatAsksThenWaitsWithTheWindowsDisabled) {
    StartHost();
    EXPECT_FALSE(MenuItem(ID_MENU_REFORMAT)->IsEnabled());
    Connect();
    EXPECT_TRUE(MenuItem(ID_MENU_REFORMAT)->IsEnabled());
    device.ClearCalls();

    // No: nothing is posted.
    gui::ExpectDialog(
        {"Warning", kReformatQuestion, wxYES_NO | wxICON_EXCLAMATION | wxCENTRE, wxID_NO, nullptr});
    gui::SendMenu(frame, ID_MENU_REFORMAT);
    gui::Pump(50);
    EXPECT_FALSE(HasWorkerPendingWork(PRunLoopPendingAll));
    EXPECT_FALSE(Contains(device.IoctlIds(), VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA));

    // Yes: while the device works the windows take no input under the busy cursor; the wait also
    // covers the reads that follow.
    WaitProbe probe{frame};
    probe.Register(host.GetLoop());
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        device.holdIoctlId = VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA;
    }
    PRunLoop* mainLoop = host.GetLoop();
    std::thread helper([&] {
        if (device.WaitUntilHeld()) mainLoop->PostTask(u"GuiTest_Probe");
        // The device is held until the probe has looked (a busy machine may take its time).
        probe.WaitUntilRan();
        device.Release();
    });
    gui::ExpectDialog(
        {"Warning", kReformatQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_YES, nullptr});
    gui::SendMenu(frame, ID_MENU_REFORMAT);
    helper.join();
    probe.ExpectInputRefused();
    ExpectInputTaken();
    EXPECT_FALSE(HasWorkerPendingWork(PRunLoopPendingAll));
    const std::vector<uint32_t> calls = device.IoctlIds();
    const auto reformat = std::find(calls.begin(), calls.end(), VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA);
    ASSERT_NE(reformat, calls.end());
    EXPECT_NE(std::find(reformat, calls.end(), VKR_IOCTL_READ_USER_DATA_ITEM), calls.end())
        << "the reads after the reformat ended before the wait did";
}

// The connect row's wait, with the reads after the connect slowed (held at the device): the window
// takes no input meanwhile, and when the wait ends the controls follow their rules at once (the
// Reformat menu item, which only an update pass enables, without any further event).
TEST_F(FrameTest, ConnectWaitRefusesInputAndEndsWithTheControlsUpToDate) {
    StartHost();
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    ASSERT_FALSE(frame->GetMenuBar()->IsEnabled(ID_MENU_REFORMAT));
    WaitProbe probe{frame};
    probe.Register(host.GetLoop());
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        device.holdIoctlId = VKR_IOCTL_READ_USER_DATA_ITEM;
    }
    PRunLoop* mainLoop = host.GetLoop();
    std::thread helper([&] {
        if (device.WaitUntilHeld()) mainLoop->PostTask(u"GuiTest_Probe");
        // The device is held until the probe has looked (a busy machine may take its time).
        probe.WaitUntilRan();
        device.Release();
    });
    frame->OpenListRow(PageType::NotConnected, 1);
    helper.join();
    probe.ExpectInputRefused();
    EXPECT_EQ(frame->GetPageType(), PageType::Profiles);
    EXPECT_FALSE(HasWorkerPendingWork(PRunLoopPendingAll));
    ExpectInputTaken();
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_MENU_REFORMAT)) << "no update pass when the wait ended";
}

// Closing during the connect wait (here while a read hangs at the device) ends the wait at once,
// and the window goes without any further input.
TEST_F(FrameTest, CloseDuringTheConnectWaitEndsIt) {
    StartHost();
    host.GetLoop()->RegisterTask(
        u"GuiTest_Close", PRunLoopModeNormal,
        [](PRunLoop*, void* context, PVariantArray*, PVariantArray*) {
            static_cast<OrvaneFrame*>(context)->Close(false);
        },
        frame);
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        device.holdIoctlId = VKR_IOCTL_READ_USER_DATA_ITEM;
    }
    PRunLoop* mainLoop = host.GetLoop();
    std::thread helper([&] {
        if (device.WaitUntilHeld()) mainLoop->PostTask(u"GuiTest_Close");
    });
    wxWeakRef<OrvaneFrame> alive(frame);
    frame->OpenListRow(PageType::NotConnected, 1);
    helper.join();
    const bool readStillHeld = HasWorkerPendingWork(PRunLoopPendingAll);
    device.Release();
    EXPECT_TRUE(readStillHeld) << "the wait ran on to the end of the reads";
    EXPECT_TRUE(!alive || alive->IsClosing());
    EXPECT_FALSE(wxIsBusy());
    EXPECT_TRUE(gui::PumpUntil([&] { return !alive; }, 5000)) << "the window stayed";
}

TEST_F(FrameTest, EnableDebuggingFollowsTheFlag) {
    EXPECT_FALSE(MenuItem(ID_MENU_ENABLE_DEBUGGING)->IsChecked());
    gui::SendMenu(frame, ID_MENU_ENABLE_DEBUGGING);
    EXPECT_TRUE(IsDebugEnabled());
    EXPECT_TRUE(MenuItem(ID_MENU_ENABLE_DEBUGGING)->IsChecked());
    SetDebugEnabled(false); // changed elsewhere: the mark follows
    EXPECT_FALSE(MenuItem(ID_MENU_ENABLE_DEBUGGING)->IsChecked());
}

std::string ReadContainer(const wxString& path) {
    PErrorCode result = 0;
    PFile* file = PFileCryptoOpenAuto(FromWx(path), &result);
    if (!file) return "<open failed>";
    std::string out;
    char buffer[4096];
    for (;;) {
        uint32_t got = 0;
        const PErrorCode rc = file->Read(buffer, sizeof buffer, got);
        out.append(buffer, got);
        if (rc != 0 || got == 0) break;
    }
    file->Close();
    delete file;
    return out;
}

TEST_F(FrameTest, SaveTechlogWritesAContainerAndReportsAFailedWrite) {
    char directory[] = "/tmp/orvane-techlog-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    const wxString path = wxString(directory) + "/log.tr";

    // Never enabled: a container with nothing in it.
    ASSERT_TRUE(frame->SaveTechlogTo(path));
    EXPECT_EQ(ReadContainer(path), "");

    SetDebugEnabled(true);
    AppDebugLog(u"Connected to the display \u00B0 \U0001F600");
    ASSERT_TRUE(frame->SaveTechlogTo(path));
    const PNarrowString techlog = GetTechlog();
    const std::string expected(techlog.GetBuffer(), techlog.GetLength());
    EXPECT_NE(expected.find("Saving techlog: " + U8(path)), std::string::npos);
    EXPECT_EQ(ReadContainer(path), expected);

    // A write that fails is reported, naming the file, and logged.
    gui::ExpectDialog({"Error", "/dev/full", wxOK | wxICON_ERROR, wxID_OK, nullptr});
    EXPECT_FALSE(frame->SaveTechlogTo("/dev/full"));
    const PNarrowString after = GetTechlog();
    EXPECT_NE(std::string(after.GetBuffer()).find("/dev/full failed"), std::string::npos);

    // Cancelling the file dialog does nothing.
    gui::ExpectDialog({"Save Techlog", "", 0, wxID_CANCEL, nullptr});
    gui::SendMenu(frame, ID_MENU_SAVE_TECHLOG);
    unlink(path.utf8_str());
    rmdir(directory);
}

TEST_F(FrameTest, SavePathGetsTheExtensionBeforeTheOverwriteQuestion) {
    char directory[] = "/tmp/orvane-techlog-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    const wxString typed = wxString(directory) + "/mylog";
    const wxString saved = typed + ".tr";
    // Nothing there yet: no question.
    EXPECT_EQ(ConfirmSavePath(frame, typed, "tr"), saved);
    ASSERT_TRUE(frame->SaveTechlogTo(saved));
    // The name with its extension exists now: asked first; No saves nothing, Yes the same path.
    gui::ExpectDialog({"Confirm", "mylog.tr", wxYES_NO, wxID_NO, nullptr});
    EXPECT_EQ(ConfirmSavePath(frame, typed, "tr"), "");
    gui::ExpectDialog({"Confirm", "mylog.tr", wxYES_NO, wxID_YES, nullptr});
    EXPECT_EQ(ConfirmSavePath(frame, typed, "tr"), saved);
    EXPECT_EQ(ConfirmSavePath(frame, "", "tr"), "");
    wxRemoveFile(saved);
    rmdir(directory);
}

// No to "already exists" goes back to the file dialog with the chosen name, as GTK's own question
// does: the user picks another name there (or cancels), and the file that exists stays as it was.
TEST_F(FrameTest, DecliningToOverwriteGoesBackToTheFileDialogWithTheName) {
    char directory[] = "/tmp/orvane-techlog-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    const wxString typed = wxString(directory) + "/old"; // saved as old.tr
    const wxString existing = typed + ".tr";
    const wxString other = wxString(directory) + "/new.tr";
    {
        wxFile file;
        ASSERT_TRUE(file.Create(existing));
        ASSERT_TRUE(file.Write("kept", 4));
    }
    // A file dialog answered with a name; it first shows the name it was given, if any.
    const auto fileDialog = [](const wxString& shows, const wxString& chosen) {
        return [shows, chosen](wxDialog* dialog) {
            wxFileDialog* files = dynamic_cast<wxFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            // GTK takes the folder once it has read it.
            EXPECT_TRUE(gui::PumpUntil([&] { return files->GetPath() == shows; }, 10000))
                << "shows \"" << U8(files->GetPath()) << "\"";
            if (chosen.empty()) return;
            files->SetPath(chosen);
            EXPECT_TRUE(gui::PumpUntil([&] { return files->GetPath() == chosen; }, 10000));
        };
    };
    const wxString question = "File '" + existing + "' already exists, do you really want to overwrite it?";
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "another name");
        gui::ExpectDialog({"Save Techlog", "", 0, wxID_OK, fileDialog("", typed)});
        gui::ExpectDialog({"Confirm", question, wxYES_NO | wxNO_DEFAULT, wxID_NO, nullptr});
        gui::ExpectDialog(
            {"Save Techlog", "", 0, cancel ? wxID_CANCEL : wxID_OK, fileDialog(typed, cancel ? "" : other)});
        gui::SendMenu(frame, ID_MENU_SAVE_TECHLOG);
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        EXPECT_EQ(wxFileName::GetSize(existing), 4u) << "the existing file was overwritten";
        EXPECT_EQ(wxFileName::FileExists(other), !cancel);
    }
    wxRemoveFile(existing);
    wxRemoveFile(other);
    rmdir(directory);
}

TEST_F(FrameTest, FirmwareUpgradeCancelledPostsNothing) {
    StartHost();
    gui::ExpectDialog({"Open Firmware File", "", 0, wxID_CANCEL, nullptr});
    gui::SendMenu(frame, ID_MENU_FIRMWARE_UPGRADE);
    // A posted upgrade would fail on the fake device with an alert, which no expectation answers.
    gui::Pump(200);
    EXPECT_FALSE(IsWorkerTaskPending(WorkerTaskFirmwareUpgrade, PRunLoopPendingAll));
}

TEST_F(FrameTest, AboutBoxShowsTheBuildNumber) {
    gui::ExpectDialog(
        {"About", "", 0, wxID_OK, [](wxDialog* dialog) {
             AboutDialog* about = dynamic_cast<AboutDialog*>(dialog);
             ASSERT_TRUE(about);
             EXPECT_EQ(about->GetTitleText()->GetLabel(), "Orvane Configuration Utility (Build 4635)");
             EXPECT_EQ(about->GetId(), ID_ABOUT_DIALOG);
             // Sized to its contents: the title fits.
             EXPECT_GE(about->GetClientSize().GetWidth(), about->GetTitleText()->GetBestSize().GetWidth());
         }});
    gui::SendMenu(frame, ID_MENU_ABOUT);
    EXPECT_EQ(ApplicationBuildNumber, 4635u);
}

// Whatever happened to the window while a modal dialog was up (GTK drops the focus of a control
// whose window is made insensitive, as a dialog's window disabler or a wait does), the keyboard
// focus is back where it was when the dialog ends: on a shown editor control, else on the list.
TEST_F(FrameTest, FocusComesBackAfterEveryModalDialog) {
    const auto dropFocus = [this](wxDialog*) {
        frame->m_contentPanel->Disable();
        frame->m_contentPanel->Enable();
    };
    int focusIn = 0;
    frame->m_list->Bind(wxEVT_SET_FOCUS, [&](wxFocusEvent& event) {
        ++focusIn;
        event.Skip();
    });
    const struct {
        const char* what;
        int menu;
        gui::DialogExpectation dialog;
    } cases[] = {
        {"About", ID_MENU_ABOUT, {"About", "", 0, wxID_OK, dropFocus}},
        {"file dialog", ID_MENU_FIRMWARE_UPGRADE, {"Open Firmware File", "", 0, wxID_CANCEL, dropFocus}},
        {"question", ID_MENU_REFORMAT, {"Warning", "", wxYES_NO, wxID_NO, dropFocus}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame->m_list->SetFocus();
        gui::Pump(50);
        ASSERT_EQ(wxWindow::FindFocus(), frame->m_list);
        focusIn = 0;
        gui::ExpectDialog(c.dialog);
        gui::SendMenu(frame, c.menu);
        gui::Pump(100);
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        EXPECT_GT(focusIn, 0) << "the list never got the keyboard focus back";
        EXPECT_EQ(wxWindow::FindFocus(), frame->m_list);
    }
}

TEST_F(FrameTest, ClosingSetsTheFlagAndLaterTasksTouchNothing) {
    StartHost();
    // A menu closing is not the window closing.
    wxMenuEvent menuClosed(wxEVT_MENU_CLOSE, 0, nullptr);
    frame->ProcessWindowEvent(menuClosed);
    EXPECT_FALSE(frame->IsClosing());

    wxWeakRef<OrvaneFrame> alive(frame);
    gui::SendMenu(frame, ID_MENU_EXIT);
    ASSERT_TRUE(alive);
    EXPECT_TRUE(frame->IsClosing());
    // Tasks posted while and after the window goes away show nothing (no dialog is expected).
    ShowUserAlert(u"Error", u"Too late.", UserAlertKindError);
    PVariantArray arguments;
    arguments.Append(PVariant(u"Too late"));
    PostMainTask(OrvaneAppTaskPushStatusString, arguments);
    PostMainTask(OrvaneAppTaskOnConnectionStatusChange);
    ASSERT_TRUE(gui::PumpUntil([&] { return !alive; }));
    host.Pump();
    ShowUserAlert(u"Error", u"Later still.", UserAlertKindError);
    gui::Pump(50);
    host.Pump();
}

// ---- Dialogs and images without the frame's state --------------------------------------------------

class DialogTest : public gui::GuiTest {
protected:
    void SetUp() override {
        gui::GuiTest::SetUp();
        ResetDeviceDataCache();
        SetWorkerTaskPoster(nullptr, nullptr);
    }
    void TearDown() override {
        ResetDeviceDataCache();
        gui::GuiTest::TearDown();
    }
};

PidInfo MakePid(uint32_t index, uint32_t number, const char* name, const char* units, const char* acronym) {
    PidInfo info{};
    info.PidIndex = index;
    info.PidNumber = number;
    std::snprintf(info.Name, sizeof info.Name, "%s", name);
    std::snprintf(info.Units, sizeof info.Units, "%s", units);
    std::snprintf(info.Acronym, sizeof info.Acronym, "%s", acronym);
    return info;
}

TEST_F(DialogTest, PidLookupListsTheProfilesCalculationPidNames) {
    AppendPidInfo(MakePid(0, 12, "Engine Speed", "rpm", "RPM"));
    AppendPidInfo(MakePid(1, 20000, "placeholder", "", ""));
    AppendPidInfo(MakePid(2, 5, "Coolant Temp",
                          "\xB0"
                          "C",
                          "ECT")); // Latin-1 from the device
    CalcPidRecord record{};
    record.valid = 1;
    std::snprintf(record.name, sizeof record.name, "Boost");
    std::snprintf(record.units, sizeof record.units, "psi");
    std::snprintf(record.acronym, sizeof record.acronym, "BST");
    ASSERT_TRUE(SetCalcPid(2, 0, record));

    const struct {
        uint32_t profile;
        const char* calcName;
        const char* calcAcronym;
    } cases[] = {{2, "Boost", "BST"}, {1, "User Calculation PID 0", "CALC0"}};
    for (const auto& c : cases) {
        PIDLookupDialog dialog(c.profile, nullptr, ID_PID_LOOKUP_DIALOG, "PID Lookup", wxDefaultPosition,
                               wxSize(700, 450), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
        wxListCtrl* list = dialog.GetList();
        ASSERT_EQ(list->GetColumnCount(), 4);
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(1, heading);
        EXPECT_EQ(heading.GetText(), "Name");
        ASSERT_EQ(list->GetItemCount(), 3);
        EXPECT_EQ(list->GetItemText(0, 0), "12");
        EXPECT_EQ(list->GetItemText(0, 1), "Engine Speed");
        EXPECT_EQ(list->GetItemText(1, 0), "20000");
        EXPECT_EQ(U8(list->GetItemText(1, 1)), c.calcName);
        EXPECT_EQ(U8(list->GetItemText(1, 3)), c.calcAcronym);
        EXPECT_EQ(U8(list->GetItemText(2, 2)), "\xC2\xB0"
                                               "C");
        EXPECT_GE(list->GetColumnWidth(0), 70);
        EXPECT_EQ(dialog.GetSize(), wxSize(700, 450));
    }

    // As the editors open it: resizable with a maximise box, and no heading cut.
    bool seen = false;
    gui::ExpectDialog(
        {"PID Lookup", "", 0, wxID_OK, [&](wxDialog* dialog) {
             seen = true;
             EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER | wxMAXIMIZE_BOX));
             wxListCtrl* list = static_cast<PIDLookupDialog*>(dialog)->GetList();
             const char* const headings[] = {"PID Number", "Name", "Units", "Acronym"};
             for (int column = 0; column < 4; ++column)
                 EXPECT_GT(list->GetColumnWidth(column), list->GetTextExtent(headings[column]).x)
                     << headings[column];
         }});
    ShowPidLookup(nullptr, 1);
    EXPECT_TRUE(seen);

    // Return or a double click on a row (the list's activation) chooses it, as OK does; the keyboard
    // starts on the first row.
    {
        PIDLookupDialog shown(1, nullptr, ID_PID_LOOKUP_DIALOG, "PID Lookup", wxDefaultPosition,
                              wxSize(700, 450), wxDEFAULT_DIALOG_STYLE);
        wxListCtrl* list = shown.GetList();
        EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0);
        EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 0);
        shown.Show();
        gui::Pump(50);
        list->SetItemState(2, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
        activated.SetEventObject(list);
        activated.m_itemIndex = 2;
        list->GetEventHandler()->ProcessEvent(activated);
        gui::Pump(20);
        EXPECT_FALSE(shown.IsShown()) << "activating a row left the dialog open";
    }

    ResetDeviceDataCache();
    PIDLookupDialog empty(1, nullptr, ID_PID_LOOKUP_DIALOG, "PID Lookup", wxDefaultPosition, wxSize(700, 450),
                          wxDEFAULT_DIALOG_STYLE);
    EXPECT_EQ(empty.GetList()->GetItemCount(), 0);
    EXPECT_EQ(empty.GetList()->GetColumnCount(), 4);
    EXPECT_GE(empty.GetList()->GetColumnWidth(0), 70);
}

// Shown for real: a page's dialog inside another (each with a loop of the toolkit's own) or a native
// question inside a dialog. Ending the page's dialogs ends them from the inside out (the toolkit
// can only end its innermost loop), the alert shows meanwhile, every ShowModal returns its ending
// answer and the program goes on.
TEST_F(DialogTest, PageDialogsEndFromTheInsideOut) {
    wxFrame* owner = new wxFrame(nullptr, wxID_ANY, "Owner");
    owner->Show();
    gui::Pump(50);
    PageDialogTracker tracker; // registered after the harness's hook: sees each dialog first
    // A loop that never ends fails the test instead of hanging it.
    bool rescued = false;
    wxTimer rescue;
    rescue.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        rescued = true;
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->ScheduleExit(wxID_ABORT);
    });
    for (const bool nativeInner : {false, true}) {
        SCOPED_TRACE(nativeInner ? "question inside a dialog" : "dialog inside a dialog");
        rescue.Start(5000);
        wxDialog outer(owner, wxID_ANY, "Outer", wxDefaultPosition, wxSize(300, 200));
        wxDialog inner(&outer, wxID_ANY, "Inner", wxDefaultPosition, wxSize(200, 100));
        wxMessageDialog question(&outer, "Go on?", "Question", wxYES_NO | wxNO_DEFAULT);
        int innerAnswer = 0;
        bool alertShown = false;
        wxTimer lost;
        lost.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            tracker.EndAll();
            const PageDialogTracker::Outside notOfThePage(&tracker);
            wxMessageBox("Connection to the Orvane device has been lost!", "Error", wxOK | wxICON_ERROR,
                         owner);
        });
        // Shown for real (answer wxID_NONE); the alert is answered as usual.
        gui::ExpectDialog({"Outer", "", 0, wxID_NONE, nullptr});
        gui::ExpectDialog({nativeInner ? "Question" : "Inner", "", 0, wxID_NONE, nullptr});
        gui::ExpectDialog({"Error", "has been lost", wxOK, wxID_OK, [&](wxDialog*) {
                               alertShown = true;
                               // Neither is on screen under the alert, the outer one though its loop
                               // has yet to end. GTK's word: wx reports a native box on screen as
                               // hidden, and a dialog hidden behind its back as shown.
                               wxDialog* innermost = nativeInner ? static_cast<wxDialog*>(&question) : &inner;
                               ASSERT_TRUE(innermost->GetHandle()) << "the inner dialog is not open";
                               EXPECT_FALSE(gui::IsOnScreen(innermost));
                               EXPECT_FALSE(gui::IsOnScreen(&outer));
                           }});
        outer.CallAfter([&] {
            lost.StartOnce(300);
            innerAnswer = nativeInner ? question.ShowModal() : inner.ShowModal();
        });
        int outerAnswer = 0;
        {
            const PageDialogTracker::Scope onPage(&tracker);
            outerAnswer = outer.ShowModal();
        }
        EXPECT_FALSE(rescued) << "a dialog's loop never ended";
        EXPECT_TRUE(alertShown);
        EXPECT_EQ(innerAnswer, nativeInner ? wxID_NO : wxID_CANCEL);
        EXPECT_EQ(outerAnswer, wxID_CANCEL);
        EXPECT_EQ(tracker.GetOpenCount(), 0u);
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
    }
    rescue.Stop();
}

// The harness answers as the user does in production: after every hook of the program, which has
// seen the dialog open (and is told of its end). A dialog a program hook answers never reaches the
// harness, also after the harness has answered others.
TEST_F(DialogTest, TheHarnessIsAskedAfterTheProgramsHooks) {
    struct ProgramHook : wxModalDialogHook {
        std::vector<std::string> seen;
        int Enter(wxDialog* dialog) override {
            seen.push_back("open " + U8(dialog->GetTitle()));
            return dialog->GetTitle() == "Answered" ? wxID_YES : wxID_NONE;
        }
        void Exit(wxDialog* dialog) override { seen.push_back("end " + U8(dialog->GetTitle())); }
    } hook;
    hook.Register();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        hook.seen.clear();
        gui::ExpectDialog({"Asked", "", 0, wxID_OK, [&](wxDialog*) {
                               EXPECT_EQ(hook.seen, std::vector<std::string>{"open Asked"})
                                   << "the harness was asked before the program's hook";
                           }});
        wxMessageDialog asked(nullptr, "Go on?", "Asked", wxOK);
        EXPECT_EQ(asked.ShowModal(), wxID_OK);
        wxMessageDialog answered(nullptr, "Go on?", "Answered", wxYES_NO | wxNO_DEFAULT);
        EXPECT_EQ(answered.ShowModal(), wxID_YES) << "the harness answered what the program answers";
        // (The toolkit tells no hook of the end of a dialog that a hook answered.)
        EXPECT_EQ(hook.seen, (std::vector<std::string>{"open Asked", "end Asked", "open Answered"}));
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
    }
    hook.Unregister();
}

// Counts whatever the toolkit logs.
class CountingLog : public wxLog {
public:
    int count = 0;

protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++count; }
};

TEST_F(DialogTest, EmbeddedImagesDecodeQuietly) {
    CountingLog* log = new CountingLog;
    wxLog* previous = wxLog::SetActiveTarget(log);

    const wxBitmap logo = LoadEmbeddedBitmap(EmbeddedSmallLogoName);
    ASSERT_TRUE(logo.IsOk());
    EXPECT_EQ(logo.GetSize(), wxSize(200, 68));
    EXPECT_TRUE(logo.ConvertToImage().HasAlpha());

    const wxIcon icon = LoadEmbeddedIcon(EmbeddedIconName);
    EXPECT_TRUE(icon.IsOk());
    const wxIconBundle bundle = LoadEmbeddedIconBundle(EmbeddedIconName);
    std::set<int> sides;
    for (size_t i = 0; i < bundle.GetIconCount(); ++i) {
        const wxIcon each = bundle.GetIconByIndex(i);
        EXPECT_EQ(each.GetWidth(), each.GetHeight());
        sides.insert(each.GetWidth());
    }
    EXPECT_EQ(sides, (std::set<int>{16, 24, 32, 48, 64, 128}));

    for (const char* name : {"../images/orvane_small.png", "../images/ORVANE.ico", "../images/Orvane.png",
                             "Orvane_Small.png", ""}) {
        EXPECT_FALSE(LoadEmbeddedBitmap(name).IsOk()) << name;
        EXPECT_FALSE(LoadEmbeddedIcon(name).IsOk()) << name;
    }
    EXPECT_EQ(log->count, 0);
    wxLog::SetActiveTarget(previous);
    delete log;
}

// ---- Texts ----------------------------------------------------------------------------------------

TEST(StringBridge, WideTextsRoundTripThroughCodePoints) {
    const struct {
        std::u16string wide;
        std::u32string points;
        std::u16string back; // what comes back from the wx side
    } cases[] = {
        {u"Profile 1", U"Profile 1", u"Profile 1"},
        {u"", U"", u""},
        {u"\u00B0C \u20AC", U"\u00B0C \u20AC", u"\u00B0C \u20AC"},
        {u"\U0001F600!", U"\U0001F600!", u"\U0001F600!"},              // a pair is one code point
        {std::u16string(1, u'\xD800') + u"x", U"\uFFFDx", u"\uFFFDx"}, // lone high surrogate
        {u"x" + std::u16string(1, u'\xDC00'), U"x\uFFFD", u"x\uFFFD"}, // lone low surrogate
    };
    for (const auto& c : cases) {
        const wxString wx = ToWx(PWideString(c.wide));
        std::u32string points;
        for (wxString::const_iterator it = wx.begin(); it != wx.end(); ++it)
            points.push_back(static_cast<char32_t>((*it).GetValue()));
        EXPECT_EQ(points, c.points);
        EXPECT_EQ(FromWx(wx).ToStd(), c.back);
    }
}

TEST(StringBridge, DeviceTextsAreUtf8ElseLatin1) {
    const struct {
        std::string bytes;
        std::u32string text;
    } cases[] = {
        {"Boost", U"Boost"},
        {"Caf\xC3\xA9", U"Caf\u00E9"}, // UTF-8
        {"Caf\xE9", U"Caf\u00E9"},     // Latin-1
        {"\xB0"
         "C",
         U"\u00B0C"},                            // Latin-1 degree sign
        {"\xC0\xAF", U"\u00C0\u00AF"},           // overlong: not UTF-8
        {"\xED\xA0\x80", U"\u00ED\u00A0\u0080"}, // an encoded surrogate: not UTF-8
        {"ab\xE2\x82", U"ab\u00E2\u0082"},       // cut short
        {"\xF0\x9F\x98\x80", U"\U0001F600"},     // four bytes
    };
    for (const auto& c : cases) {
        const wxString wx = DeviceTextToWx(c.bytes.c_str());
        std::u32string points;
        for (wxString::const_iterator it = wx.begin(); it != wx.end(); ++it)
            points.push_back(static_cast<char32_t>((*it).GetValue()));
        EXPECT_EQ(points, c.text) << c.bytes;
    }
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(DeviceTextToWx(unterminated, 3), "abc");
    EXPECT_EQ(DeviceTextToWx(nullptr), "");
}

TEST(FileDialogs, WildcardsAndDefaultExtension) {
    EXPECT_EQ(MakeFileWildcard("Techlog Files (*.tr)", "tr"),
              "Techlog Files (*.tr)|*.[tT][rR]|All Files (*)|*");
    EXPECT_EQ(MakeFileWildcard("Firmware Files (*.ehx)", "ehx"),
              "Firmware Files (*.ehx)|*.[eE][hH][xX]|All Files (*)|*");
    const struct {
        const char* typed;
        const char* saved;
    } cases[] = {
        {"/tmp/log", "/tmp/log.tr"},
        {"/tmp/log.tr", "/tmp/log.tr"},
        {"/tmp/log.TR", "/tmp/log.TR"},
        {"/tmp/log.txt", "/tmp/log.txt"},
        {"/tmp/dir.d/log", "/tmp/dir.d/log.tr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddDefaultExtension(c.typed, "tr"), c.saved);
}

} // namespace
