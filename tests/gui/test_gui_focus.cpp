// The main window's keyboard focus as a keyboard user meets it, against the simulated device on
// loopback, with real key presses and pointer clicks (XTest): on every page type and after every way
// in (a row by keyboard and by click, Back, each kind of dialog, a wait, the upgrade's progress, a
// lost connection) exactly one shown, enabled control of the window has the focus, the one the
// rule names, and Tab and Shift+Tab ten times each go round the page's controls in the layout's
// order without ever leaving them. Also run under openbox and metacity at 800x600 (focus.cmake).
#include <gtk/gtk.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/htmllbox.h>
#include <wx/menu.h>
#include <wx/scrolwin.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/main_tasks.h"
#include "app/core/worker.h"
#include "app/gui/orvane_app.h"
#include "app/gui/orvane_frame.h"
#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534_search.h"
#include "tests/common/search_config.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/key_hold.h"
#include "tests/gui/sim_window.h"
#include "tests/runtime/file_test_util.h"
#include "tests/sim/sim_adapters.h"

namespace sim = orvane::sim;

namespace {

std::string Name(wxWindow* window) {
    if (!window) return "(no control)";
    std::string label(window->GetLabel().utf8_str());
    if (dynamic_cast<wxSimpleHtmlListBox*>(window)) label = "list";
    if (dynamic_cast<wxBitmapButton*>(window))
        label = window->GetId() == ID_BACK_BUTTON ? "Back" : "Disconnect";
    return label.empty() ? "control " + std::to_string(window->GetId()) : label;
}

// The deepest window under root whose widget is or holds the GTK widget.
wxWindow* Holding(wxWindow* root, GtkWidget* widget) {
    for (wxWindow* child : root->GetChildren()) {
        GtkWidget* handle = static_cast<GtkWidget*>(child->GetHandle());
        if (handle && (handle == widget || gtk_widget_is_ancestor(widget, handle))) {
            wxWindow* deeper = Holding(child, widget);
            return deeper ? deeper : child;
        }
    }
    return nullptr;
}

using gui::KeyCounter;
using gui::KeyHold;
using gui::kHeldPresses;
using gui::Ticker;

// Presses of a key held past the repeat delay (Xvfb's: 660 ms, then 25 a second) that show it
// repeated: the first and a few repeats.
const int kRepeatedPresses = 4;

class FocusTest : public gui::SimWindowTest {
protected:
    void SetUp() override {
        gui::SimWindowTest::SetUp();
        if (HasFatalFailure()) return;
        // Keys go where the window system's focus is: on the window, before the first key.
        frame->Raise();
        ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 20000)) << "the window never got the focus";
        Settle();
    }

    bool Active() const { return gtk_window_has_toplevel_focus(GTK_WINDOW(frame->GetHandle())); }
    // Runs what the last input started: the list's activation, the worker's tasks, the idle passes.
    void Settle() {
        gui::Pump(30);
        ASSERT_TRUE(gui::PumpUntil([&] { return Quiet(); }, 60000));
        gui::Pump(30);
    }
    // A key pressed and released; then, unless told not to, what it started is run.
    void Key(int key, int modifiers = wxMOD_NONE, bool settle = true) {
        ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 10000)) << "the window lost the focus";
        wxUIActionSimulator keys;
        ASSERT_TRUE(keys.Char(key, modifiers));
        if (settle) Settle();
    }
    void ClickRow(int row) {
        ASSERT_LT(static_cast<size_t>(row), frame->m_list->GetItemCount());
        const wxRect rect = frame->m_list->GetItemRect(row);
        wxUIActionSimulator pointer;
        ASSERT_TRUE(pointer.MouseMove(
            frame->m_list->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2))));
        gui::Pump(50);
        ASSERT_TRUE(pointer.MouseClick());
        Settle();
    }
    // Moves the list's current row to `row` by keys and opens it with Return.
    void OpenRowByKeys(int row) {
        ASSERT_EQ(Focused(), frame->m_list);
        Key(WXK_HOME);
        for (int i = 0; i < row; ++i)
            Key(WXK_DOWN);
        ASSERT_EQ(frame->m_list->GetSelection(), row);
        Key(WXK_RETURN);
    }
    wxWindow* Control(int id) { return frame->FindWindow(id); }
    // Back on the not-connected page by the worker's disconnect: neither a click nor a key.
    void ToNotConnected() {
        if (frame->GetPageType() == PageType::NotConnected) return;
        ASSERT_TRUE(PostWorkerTask(WorkerTaskDisconnectFromDevice));
        ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == PageType::NotConnected; }, 30000))
            << "the disconnect never showed the not-connected page";
        Settle();
    }
    // On the profiles' page, by the pages' own Back and Cancel (sent, neither clicked nor keyed),
    // connecting first if need be.
    void ToProfiles() {
        if (frame->GetPageType() == PageType::NotConnected) Key(WXK_RETURN);
        for (int step = 0; step < 6 && frame->GetPageType() != PageType::Profiles; ++step) {
            int leave = ID_BACK_BUTTON;
            switch (frame->GetPageType()) {
                case PageType::TextEditor:
                    leave = ID_TEXT_CANCEL;
                    break;
                case PageType::SimpleEditor:
                    leave = ID_SIMPLE_CANCEL;
                    break;
                case PageType::AlarmEditor:
                    leave = ID_ALARM_CANCEL;
                    break;
                case PageType::CalcPidEditor:
                    leave = ID_CALCPID_CANCEL;
                    break;
                default:
                    break;
            }
            gui::SendButton(Control(leave));
            Settle();
        }
        ASSERT_EQ(frame->GetPageType(), PageType::Profiles) << "Back and Cancel never led to the profiles";
    }
    // The control of the window that holds GTK's focus widget (where the keys go), found here from
    // GTK's own record, not asked of the program; none when that widget is hidden or disabled.
    wxWindow* Focused() const {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(frame->GetHandle()));
        if (!focus || !gtk_widget_is_visible(focus) || !gtk_widget_is_sensitive(focus)) return nullptr;
        return Holding(frame, focus);
    }

    // The page's controls in the order of its layout: Back, the list, Disconnect; in editors the
    // fields top to bottom, then the buttons left to right. Those that can take the focus now.
    std::vector<wxWindow*> TabOrder() {
        std::vector<int> ids;
        switch (frame->GetPageType()) {
            case PageType::TextEditor:
                ids = {ID_PAGE_TEXT, ID_TEXT_SAVE, ID_TEXT_CANCEL, ID_TEXT_RESET, ID_TEXT_LOOKUP_PID};
                break;
            case PageType::SimpleEditor:
                ids = {ID_LINE1_LEFT_CHOICE,  ID_LINE1_RIGHT_CHOICE, ID_LINE2_LEFT_CHOICE,
                       ID_LINE2_RIGHT_CHOICE, ID_SIMPLE_SAVE,        ID_SIMPLE_CANCEL,
                       ID_SIMPLE_RESET};
                break;
            case PageType::AlarmEditor:
                ids = {ID_ALARM_ENABLED,      ID_ALARM_MASK_HUD,   ID_ALARM_MASK_DIC, ID_ALARM_MASK_RADIO,
                       ID_ALARM_AUDIBLE,      ID_ALARM_CONTINUOUS, ID_ALARM_DURATION, ID_ALARM_BEEP_TYPE,
                       ID_ALARM_WARNING_TEXT, ID_ALARM_CONDITION,  ID_ALARM_SAVE,     ID_ALARM_CANCEL,
                       ID_ALARM_CLEAR,        ID_ALARM_LOOKUP_PID};
                break;
            case PageType::CalcPidEditor:
                ids = {ID_CALCPID_NAME,      ID_CALCPID_UNITS,      ID_CALCPID_ACRONYM,
                       ID_CALCPID_PRECISION, ID_CALCPID_EXPRESSION, ID_CALCPID_SAVE,
                       ID_CALCPID_CANCEL,    ID_CALCPID_CLEAR,      ID_CALCPID_LOOKUP_PID};
                break;
            default:
                ids = {ID_BACK_BUTTON, ID_PAGE_LIST, ID_DISCONNECT_BUTTON};
                break;
        }
        std::vector<wxWindow*> order;
        for (int id : ids) {
            wxWindow* control = Control(id);
            if (control && control->IsShownOnScreen() && control->IsEnabled()) order.push_back(control);
        }
        return order;
    }

    // Exactly one control has the focus, the one expected: GTK's focus widget of the window (where
    // the keys go) is shown, sensitive and inside that control, and the control is scrolled into
    // view. (Neither wx's record of the focus, which lags behind for choices, nor the program's is
    // asked.)
    void ExpectFocus(wxWindow* expected, const std::string& when) {
        SCOPED_TRACE(when);
        gui::PumpUntil([&] { return Focused() == expected; }, 5000);
        gui::Pump(10); // what else the key brings
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(frame->GetHandle()));
        ASSERT_TRUE(focus) << "no widget of the window has the focus (expected " << Name(expected) << ")";
        EXPECT_TRUE(gtk_widget_is_visible(focus) && gtk_widget_is_sensitive(focus))
            << "the focus is on a hidden or disabled widget";
        wxWindow* holder = Focused();
        ASSERT_EQ(holder, expected) << "the focus is on " << Name(holder) << ", not on " << Name(expected);
        // Tab on a scrolled page brings the control into view.
        const wxRect area(frame->m_contentPanel->GetScreenPosition(), frame->m_contentPanel->GetClientSize());
        const auto inView = [&] {
            return area.Contains(wxRect(holder->GetScreenPosition(), holder->GetSize()));
        };
        gui::PumpUntil(inView, 2000);
        EXPECT_TRUE(inView()) << Name(holder) << " has the focus out of view";
    }

    // Ten Tabs go round the page's controls in order, ten Shift+Tabs back, ending where they began.
    void TabAround(const std::string& when) {
        SCOPED_TRACE(when);
        const std::vector<wxWindow*> order = TabOrder();
        ASSERT_FALSE(order.empty());
        size_t at = 0;
        while (at < order.size() && order[at] != Focused())
            ++at;
        ASSERT_LT(at, order.size()) << Name(Focused()) << " is not in the page's Tab order";
        // (Tab starts nothing: waiting for the focus to arrive is enough.)
        for (int press = 1; press <= 10; ++press) {
            Key(WXK_TAB, wxMOD_NONE, false);
            at = (at + 1) % order.size();
            ExpectFocus(order[at], "Tab " + std::to_string(press));
            if (HasFatalFailure()) return;
        }
        for (int press = 1; press <= 10; ++press) {
            Key(WXK_TAB, wxMOD_SHIFT, false);
            at = (at + order.size() - 1) % order.size();
            ExpectFocus(order[at], "Shift+Tab " + std::to_string(press));
            if (HasFatalFailure()) return;
        }
    }

    // One way in: what the user does, then where the focus must be, then Tab around the page.
    void Step(const std::string& way, const std::function<void()>& action,
              const std::function<wxWindow*()>& expected) {
        SCOPED_TRACE(way);
        action();
        if (HasFatalFailure()) return;
        Settle();
        ExpectFocus(expected(), way);
        if (HasFatalFailure()) return;
        TabAround(way);
    }
};

const char* const kCancelQuestion = "Are you sure that you want to cancel?";

TEST_F(FocusTest, OneControlHasTheFocusOnEveryPageAfterEveryWayIn) {
    auto list = [this] { return static_cast<wxWindow*>(frame->m_list); };
    auto control = [this](int id) { return [this, id] { return Control(id); }; };
    const auto rowsOfFeatures = [this] {
        // HUD, DIC, radio, alarms, calculation PIDs, import, export.
        ASSERT_EQ(frame->GetPageType(), PageType::Features);
        ASSERT_EQ(frame->m_list->GetItemCount(), 7u);
    };

    Step(
        "start", [] {}, list);
    Step(
        "connect by Return", [&] { Key(WXK_RETURN); }, list);
    ASSERT_EQ(frame->GetPageType(), PageType::Profiles);
    Step(
        "a profile by keys", [&] { OpenRowByKeys(1); }, list);
    rowsOfFeatures();
    Step(
        "a display by click", [&] { ClickRow(0); }, list);
    ASSERT_EQ(frame->GetPageType(), PageType::Pages);
    Step(
        "a page by keys", [&] { OpenRowByKeys(0); }, list);
    ASSERT_EQ(frame->GetPageType(), PageType::EditMode);
    Step(
        "the text editor by keys", [&] { OpenRowByKeys(1); }, control(ID_PAGE_TEXT));
    ASSERT_EQ(frame->GetPageType(), PageType::TextEditor);

    // The typed text goes to the field that has the focus.
    Step(
        "typing, then Tab to Cancel and a question answered No",
        [&] {
            Key('x');
            EXPECT_TRUE(frame->m_pageText->GetValue().Contains("x"))
                << "the first field did not take the keys";
            Key(WXK_TAB); // Save, enabled by the change
            Key(WXK_TAB);
            ASSERT_EQ(Focused(), Control(ID_TEXT_CANCEL));
            gui::ExpectDialog({"Confirm", kCancelQuestion, wxYES_NO, wxID_NO, nullptr});
            Key(WXK_SPACE);
        },
        control(ID_TEXT_CANCEL));
    Step(
        "PID Lookup",
        [&] {
            Key(WXK_TAB);
            Key(WXK_TAB);
            ASSERT_EQ(Focused(), Control(ID_TEXT_LOOKUP_PID));
            gui::ExpectDialog({"PID Lookup", "", 0, wxID_CANCEL, nullptr});
            Key(WXK_RETURN);
        },
        control(ID_TEXT_LOOKUP_PID));
    Step(
        "Cancel answered Yes, back on the list of pages",
        [&] {
            frame->FindWindow(ID_TEXT_CANCEL)->SetFocus();
            gui::Pump(50);
            gui::ExpectDialog({"Confirm", kCancelQuestion, wxYES_NO, wxID_YES, nullptr});
            Key(WXK_SPACE);
        },
        list);
    ASSERT_EQ(frame->GetPageType(), PageType::Pages);
    Step(
        "Back by keys",
        [&] {
            Key(WXK_TAB, wxMOD_SHIFT);
            ASSERT_EQ(Focused(), frame->m_backButton);
            Key(WXK_SPACE);
        },
        list);
    rowsOfFeatures();
    Step(
        "a file dialog cancelled",
        [&] {
            gui::ExpectDialog({"Open Firmware File", "", 0, wxID_CANCEL, nullptr});
            gui::SendMenu(frame, ID_MENU_FIRMWARE_UPGRADE);
        },
        list);
    Step(
        "the About box",
        [&] {
            gui::ExpectDialog({"About", "", 0, wxID_OK, nullptr});
            gui::SendMenu(frame, ID_MENU_ABOUT);
        },
        list);
    Step(
        "the import's file dialog cancelled",
        [&] {
            gui::ExpectDialog({"Import Data", "", 0, wxID_CANCEL, nullptr});
            OpenRowByKeys(5);
        },
        list);
    Step(
        "the alarms by click", [&] { ClickRow(3); }, list);
    ASSERT_EQ(frame->GetPageType(), PageType::Alarms);
    Step(
        "the alarm editor by click", [&] { ClickRow(0); }, control(ID_ALARM_ENABLED));
    // Every field of the alarm takes the keys once the alarm is enabled.
    Step(
        "the alarm enabled by Space", [&] { Key(WXK_SPACE); }, control(ID_ALARM_ENABLED));
    ASSERT_TRUE(frame->m_alarmEnabled->GetValue());
    Step(
        "Clear answered No",
        [&] {
            Control(ID_ALARM_CLEAR)->SetFocus();
            gui::Pump(50);
            gui::ExpectDialog({"Confirm", "clear this alarm", wxYES_NO, wxID_NO, nullptr});
            Key(WXK_SPACE);
        },
        control(ID_ALARM_CLEAR));
    // Cancel by keys onto the list of alarms: Shift+Tab goes to Back there, never past the list.
    Step(
        "Cancel by keys answered Yes",
        [&] {
            Key(WXK_TAB, wxMOD_SHIFT);
            ASSERT_EQ(Focused(), Control(ID_ALARM_CANCEL));
            gui::ExpectDialog({"Confirm", kCancelQuestion, wxYES_NO, wxID_YES, nullptr});
            Key(WXK_SPACE);
        },
        list);
    ASSERT_EQ(frame->GetPageType(), PageType::Alarms);
    Step(
        "Back by click",
        [&] {
            wxUIActionSimulator pointer;
            ASSERT_TRUE(
                pointer.MouseMove(frame->m_backButton->GetScreenRect().GetPosition() + wxPoint(20, 20)));
            gui::Pump(50);
            ASSERT_TRUE(pointer.MouseClick());
        },
        list);
    rowsOfFeatures();
    Step(
        "the calculation PIDs by keys", [&] { OpenRowByKeys(4); }, list);
    Step(
        "a calculation PID by keys", [&] { OpenRowByKeys(0); }, control(ID_CALCPID_NAME));
    Step(
        "the upgrade's progress",
        [&] {
            Key(WXK_TAB);
            ASSERT_EQ(Focused(), Control(ID_CALCPID_UNITS));
            MainTasks tasks(frame);
            PVariantArray start;
            start.Append(PVariant(PWideString(u"/tmp/new-firmware.ehx")));
            start.Append(PVariant(GetFirmwareUpgradeContinueFlagAddress()));
            tasks.OnFirmwareUpgradeStart(start);
            gui::Pump(200);
            EXPECT_FALSE(Focused()) << "a control takes keys while the upgrade runs";
            tasks.OnFirmwareUpgradeEnd();
        },
        control(ID_CALCPID_UNITS));
    Step(
        "Cancel without changes",
        [&] {
            Control(ID_CALCPID_CANCEL)->SetFocus();
            gui::Pump(50);
            Key(WXK_RETURN);
        },
        list);
    ASSERT_EQ(frame->GetPageType(), PageType::CalcPids);

    // The simple editor, then a reformat: the wait ends on the profiles, whose list has the focus.
    Step(
        "Back to the features",
        [&] {
            Control(ID_BACK_BUTTON)->SetFocus();
            gui::Pump(50);
            Key(WXK_RETURN);
        },
        list);
    Step(
        "the HUD's pages", [&] { OpenRowByKeys(0); }, list);
    Step(
        "a page", [&] { OpenRowByKeys(1); }, list);
    Step(
        "the simple editor", [&] { OpenRowByKeys(0); }, control(ID_LINE1_LEFT_CHOICE));
    Step(
        "a reformat",
        [&] {
            gui::ExpectDialog({"Warning", "reformat", wxYES_NO, wxID_YES, nullptr});
            gui::SendMenu(frame, ID_MENU_REFORMAT);
        },
        list);
    ASSERT_EQ(frame->GetPageType(), PageType::Profiles);

    // A dialog shown for real and closed by a key: the window gets the focus back from it.
    Step(
        "the About box closed by Escape",
        [&] {
            gui::ExpectDialog({"About", "", 0, wxID_NONE, nullptr});
            wxTimer close;
            close.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                wxWindow* active = wxGetActiveWindow();
                if (!active || active == frame) return; // not yet up
                close.Stop();
                wxUIActionSimulator keys;
                keys.Char(WXK_ESCAPE);
            });
            close.Start(200);
            gui::SendMenu(frame, ID_MENU_ABOUT);
            close.Stop();
        },
        list);

    // A lost connection from an editor: the alert, then the not-connected page with its list.
    Step(
        "the first profile's text editor",
        [&] {
            OpenRowByKeys(0);
            OpenRowByKeys(0);
            OpenRowByKeys(0);
            OpenRowByKeys(1);
        },
        control(ID_PAGE_TEXT));
    Step(
        "a lost connection",
        [&] {
            gui::ExpectDialog({"Error", "has been lost", wxOK, wxID_OK, nullptr});
            model->AddFault(sim::Fault::Silence(orvane::device::CommandCode::PING));
            ASSERT_TRUE(
                gui::PumpUntil([&] { return frame->GetPageType() == PageType::NotConnected; }, 30000));
        },
        list);
    model->ClearFaults();
    Step(
        "connect again", [&] { Key(WXK_RETURN); }, list);
    Step(
        "Disconnect by keys",
        [&] {
            Key(WXK_TAB);
            ASSERT_EQ(Focused(), frame->m_disconnectButton);
            Key(WXK_SPACE);
        },
        list);
    EXPECT_EQ(frame->GetPageType(), PageType::NotConnected);
}

} // namespace

namespace {

// The toolkit drops the focus of a control that is disabled or hidden under it (an update rule, a
// page change from the device worker), and Tab once landed on the scrolled panel itself: the
// window mends such a focus by itself, before the next key, onto the page's first control.
TEST_F(FocusTest, AFocusTheToolkitDroppedIsMended) {
    Key(WXK_RETURN); // connect
    ASSERT_EQ(frame->GetPageType(), PageType::Profiles);
    OpenRowByKeys(0);
    OpenRowByKeys(3); // the alarms
    OpenRowByKeys(0);
    ASSERT_EQ(frame->GetPageType(), PageType::AlarmEditor);
    Key(WXK_SPACE); // enabled: every field takes keys
    GtkWidget* panel = gtk_bin_get_child(GTK_BIN(frame->m_contentPanel->GetHandle()));
    ASSERT_TRUE(panel);
    const struct {
        const char* what;
        std::function<void()> drop;
        std::function<void()> undo;
    } ways[] = {
        {"the focused field disabled", [&] { frame->m_alarmWarningText->Disable(); },
         [&] { frame->m_alarmWarningText->Enable(); }},
        {"the focused field hidden", [&] { frame->m_alarmWarningText->Hide(); },
         [&] { frame->m_alarmWarningText->Show(); }},
        {"the scrolled panel focused",
         [&] {
             gtk_widget_set_can_focus(panel, TRUE);
             gtk_widget_grab_focus(panel);
         },
         [&] { gtk_widget_set_can_focus(panel, FALSE); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        frame->m_alarmWarningText->SetFocus();
        ASSERT_TRUE(gui::PumpUntil([&] { return Focused() == frame->m_alarmWarningText; }));
        way.drop();
        ExpectFocus(frame->m_alarmEnabled, way.what);
        way.undo();
        Settle();
    }
}

} // namespace

namespace {

// A key held down repeats. The one that opened a row opens nothing more and reaches no control of
// the page it opened: the text editor's page text and the alarm's first box take none of it.
TEST_F(FocusTest, AHeldKeyOpensOneRowAndReachesNothingElse) {
    const auto hold = [&](int key) {
        ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 10000));
        KeyCounter counter;
        wxUIActionSimulator keys;
        ASSERT_TRUE(keys.KeyDown(key));
        gui::Pump(1500); // past the repeat delay: a dozen repeats
        ASSERT_TRUE(keys.KeyUp(key));
        ASSERT_TRUE(gui::PumpUntil([&] { return counter.releases > 0; }, 10000)) << "the release never came";
        EXPECT_GE(counter.presses, kRepeatedPresses) << "the key did not repeat: the hold tested nothing";
        Settle();
    };
    // Pressed and released, it is no longer held: a quick second press acts, also when the release
    // came while no control had the focus (the connect's wait).
    {
        // Released during the connect's wait.
        wxUIActionSimulator keys;
        bool released = false;
        wxTimer release;
        release.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!frame->IsWaiting() || released) return;
            released = true;
            wxUIActionSimulator().KeyUp(WXK_RETURN);
        });
        release.Start(10);
        ASSERT_TRUE(keys.KeyDown(WXK_RETURN));
        ASSERT_TRUE(gui::PumpUntil([&] { return released; }, 10000)) << "no wait to release the key in";
        release.Stop();
        Settle();
    }
    ASSERT_EQ(frame->GetPageType(), PageType::Profiles);
    Key(WXK_RETURN);
    ASSERT_EQ(frame->GetPageType(), PageType::Features) << "a second press soon after the first did nothing";
    Control(ID_BACK_BUTTON)->SetFocus();
    gui::Pump(50);
    Key(WXK_SPACE);
    ASSERT_EQ(frame->GetPageType(), PageType::Profiles);
    hold(WXK_RETURN);
    EXPECT_EQ(frame->GetPageType(), PageType::Features) << "a held Return opened more than one row";
    OpenRowByKeys(0);
    OpenRowByKeys(0);
    ASSERT_EQ(frame->GetPageType(), PageType::EditMode);
    Key(WXK_DOWN);
    hold(WXK_RETURN);
    ASSERT_EQ(frame->GetPageType(), PageType::TextEditor);
    EXPECT_EQ(Focused(), frame->m_pageText);
    EXPECT_FALSE(frame->m_pageModified) << "the held Return reached the page text";
    EXPECT_FALSE(frame->m_pageText->GetValue().StartsWith("\n")) << "the held Return reached the page text";
    // The next press is a press again: it reaches the text.
    Key(WXK_RETURN);
    EXPECT_TRUE(frame->m_pageModified) << "a new press after the release was swallowed";

    gui::ExpectDialog({"Confirm", kCancelQuestion, wxYES_NO, wxID_YES, nullptr});
    Control(ID_TEXT_CANCEL)->SetFocus();
    gui::Pump(50);
    Key(WXK_SPACE);
    Control(ID_BACK_BUTTON)->SetFocus();
    gui::Pump(50);
    Key(WXK_SPACE);
    Key(WXK_SPACE); // in the features' list, on the HUD: its pages
    ASSERT_EQ(frame->GetPageType(), PageType::Pages);
    Control(ID_BACK_BUTTON)->SetFocus();
    gui::Pump(50);
    Key(WXK_SPACE);
    ASSERT_EQ(frame->GetPageType(), PageType::Features);
    OpenRowByKeys(3);
    ASSERT_EQ(frame->GetPageType(), PageType::Alarms);
    hold(WXK_SPACE);
    ASSERT_EQ(frame->GetPageType(), PageType::AlarmEditor);
    EXPECT_EQ(Focused(), frame->m_alarmEnabled);
    EXPECT_FALSE(frame->m_alarmModified) << "the held Space reached the alarm's first box";
}

} // namespace

namespace {

// A dialog shown for real that is still open: ended, as a failure, so the test goes on.
void EndStrayDialog(wxDialog* dialog, const std::string& why) {
    if (!dialog) return;
    ADD_FAILURE() << why;
    GtkWidget* widget = static_cast<GtkWidget*>(dialog->GetHandle());
    if (widget && GTK_IS_DIALOG(widget))
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL); // GTK's own dialogs
    else if (dialog->IsModal())
        dialog->EndModal(wxID_CANCEL);
}

// Return held on what opens a dialog (a row, an editor's button) opens one, and its repeats act on
// nothing in it: neither the wx dialogs nor GTK's own (the file chooser, the question), whose keys
// pass no wx filter. Released, the key is a key again: the next Return acts in the dialog.
TEST_F(FocusTest, AHeldKeyOpensOneDialogAndItsRepeatsActOnNothing) {
    const testutil::TempDir directory;
    ASSERT_TRUE(directory.Ok());
    const wxString notData = wxString::FromUTF8(directory.File("not-data.xml"));
    ASSERT_TRUE(wxFile(notData, wxFile::write).Write("not data"));

    Key(WXK_RETURN); // connect
    OpenRowByKeys(0);
    ASSERT_EQ(frame->GetPageType(), PageType::Features);
    const auto row = [this](int row) {
        return [this, row] {
            Key(WXK_HOME);
            for (int i = 0; i < row; ++i)
                Key(WXK_DOWN);
            ASSERT_EQ(frame->m_list->GetSelection(), row);
        };
    };
    const auto focusOn = [this](int id) {
        return [this, id] {
            for (int tab = 0; tab < 10 && Focused() != Control(id); ++tab)
                Key(WXK_TAB);
            ASSERT_EQ(Focused(), Control(id));
        };
    };
    const struct {
        const char* what;
        std::function<void()> reach;          // brings the keyboard there
        gui::DialogExpectation dialog;        // the one dialog Return opens
        std::function<void(wxDialog*)> ready; // once on screen: what the repeats could act on is there
        std::function<void()> nextPress;      // what the next Return must do in it (dialogs it opens)
    } cases[] = {
        {"the Export Data row",
         row(6),
         {"Export Orvane Data", "", 0, wxID_NONE, nullptr},
         nullptr,
         // OK: the file dialog.
         [] {
             gui::ExpectDialog({"Export Data", "", 0, wxID_CANCEL, nullptr});
         }},
        {"the Import Data row",
         row(5),
         {"Import Data", "", 0, wxID_NONE, nullptr},
         [&](wxDialog* dialog) {
             wxFileDialog* files = dynamic_cast<wxFileDialog*>(dialog);
             ASSERT_TRUE(files);
             files->SetPath(notData);
             EXPECT_TRUE(gui::PumpUntil([&] { return files->GetPath() == notData; }, 10000))
                 << "the file chooser never took the file";
         },
         // Open: the file is read and refused.
         [] {
             gui::ExpectDialog({"Error", "", wxOK, wxID_OK, nullptr});
         }},
        {"the text editor's Cancel after a change",
         [&] {
             row(0)();
             Key(WXK_RETURN); // the HUD's pages
             OpenRowByKeys(0);
             OpenRowByKeys(1);
             ASSERT_EQ(frame->GetPageType(), PageType::TextEditor);
             Key('x');
             focusOn(ID_TEXT_CANCEL)();
         },
         {"Confirm", kCancelQuestion, wxYES_NO, wxID_NONE, nullptr},
         nullptr,
         [] {}}, // No, the default
        {"the text editor's Lookup PID",
         focusOn(ID_TEXT_LOOKUP_PID),
         {"PID Lookup", "", 0, wxID_NONE, nullptr},
         nullptr,
         [] {}}, // Return on its current row ends it, as OK does
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        one.reach();
        if (HasFatalFailure()) return;
        const PageType page = frame->GetPageType();
        ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 10000));
        const gui::ModalRescue rescue(60000);
        KeyCounter counter;
        wxWeakRef<wxDialog> shown;
        bool opened = false, released = false;
        wxTimer endStray;
        endStray.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            EndStrayDialog(shown, "the next press did nothing in the dialog");
        });
        gui::DialogExpectation dialog = one.dialog;
        dialog.whileOpen = [&](wxDialog* open) {
            shown = open;
            opened = true;
            gui::WhenOnScreen(open, [&] {
                if (one.ready) one.ready(shown);
                gui::Pump(1500); // held past the repeat delay
                EXPECT_TRUE(shown && gui::IsOnScreen(shown)) << "the repeats answered the dialog";
                released = true;
                wxUIActionSimulator().KeyUp(WXK_RETURN);
                ASSERT_TRUE(gui::PumpUntil([&] { return counter.releases > 0; }, 10000))
                    << "the release never came";
                EXPECT_GE(counter.presses, kRepeatedPresses)
                    << "Return did not repeat: the hold tested nothing";
                if (!shown) return;
                one.nextPress();
                wxUIActionSimulator().Char(WXK_RETURN);
                endStray.StartOnce(10000);
            });
        };
        gui::ExpectDialog(dialog);
        ASSERT_TRUE(wxUIActionSimulator().KeyDown(WXK_RETURN));
        const bool ended = gui::PumpUntil([&] { return opened && !shown; }, 30000);
        if (!released) wxUIActionSimulator().KeyUp(WXK_RETURN);
        endStray.Stop();
        EXPECT_TRUE(ended) << (opened ? "the dialog never ended" : "Return opened no dialog");
        Settle();
        EXPECT_EQ(gui::PendingDialogCount(), 0u) << "the next press did not act in the dialog";
        EXPECT_EQ(frame->GetPageType(), page);
        if (HasFailure()) return;
    }
    EXPECT_TRUE(frame->m_pageModified) << "No to the question lost the change";
}

} // namespace

namespace {

// A key held on what ENDS something (a dialog's default button, a choice's popup) acts once: its repeats and
// release reach neither what lies beneath nor what it opened. Released, it is a key again.
TEST_F(FocusTest, AHeldKeyThatEndsSomethingReachesNothingBeneath) {
    // An Error box's OK held: the connect row beneath, which would connect again (and a second
    // failure's box would fail the test as a stray dialog).
    {
        SCOPED_TRACE("an Error box's OK");
        sim::Fault silent;
        silent.drop_request = true;
        model->AddFault(silent);
        KeyHold hold(WXK_RETURN);
        gui::ExpectDialog({"Error", "Failed to open connection", wxOK, wxID_NONE,
                           [&](wxDialog* box) { gui::WhenOnScreen(box, [&] { hold.Press(); }); }});
        Key(WXK_RETURN);
        ASSERT_TRUE(gui::PumpUntil([&] { return hold.Ended(); }, 30000)) << "the hold never ended";
        Settle();
        EXPECT_GE(hold.Presses(), kHeldPresses);
        EXPECT_EQ(frame->GetPageType(), PageType::NotConnected);
        model->ClearFaults();
        if (HasFailure()) return;
    }
    Key(WXK_RETURN); // a new press: it connects
    ASSERT_EQ(frame->GetPageType(), PageType::Profiles);
    OpenRowByKeys(0);
    ASSERT_EQ(frame->GetPageType(), PageType::Features);

    // A dialog's default button held over a row that opens a file chooser: any repeat that reached
    // the row would open it (a stray dialog fails the test).
    const struct {
        const char* what;
        int row; // focused beneath: Import (5) or Export (6)
        int menu;
        gui::DialogExpectation dialog;
    } boxes[] = {
        {"About's OK over the Import row", 5, ID_MENU_ABOUT, {"About", "", 0, wxID_NONE, nullptr}},
        {"Reformat's No over the Export row",
         6,
         ID_MENU_REFORMAT,
         {"Warning", "reformat", wxYES_NO, wxID_NONE, nullptr}},
    };
    for (const auto& one : boxes) {
        SCOPED_TRACE(one.what);
        Key(WXK_HOME);
        for (int i = 0; i < one.row; ++i)
            Key(WXK_DOWN);
        ASSERT_EQ(frame->m_list->GetSelection(), one.row);
        const gui::ModalRescue rescue(60000);
        KeyHold hold(WXK_RETURN);
        gui::DialogExpectation dialog = one.dialog;
        dialog.whileOpen = [&](wxDialog* box) { gui::WhenOnScreen(box, [&] { hold.Press(); }); };
        gui::ExpectDialog(dialog);
        gui::SendMenu(frame, one.menu);
        ASSERT_TRUE(gui::PumpUntil([&] { return hold.Ended(); }, 30000)) << "the hold never ended";
        Settle();
        EXPECT_GE(hold.Presses(), kHeldPresses);
        EXPECT_EQ(gui::PendingDialogCount(), 0u) << "the key never ended the dialog";
        EXPECT_EQ(frame->GetPageType(), PageType::Features);
        ExpectFocus(frame->m_list, "after the dialog");
        if (HasFailure()) return;
    }

    // Return held on a menu item chosen by keys (Alt+D opens the Debug menu on Enable Debugging): it
    // toggles once, and its repeats reach neither the item again nor the row beneath the menu.
    {
        SCOPED_TRACE("Debug > Enable Debugging by keys");
        ASSERT_FALSE(IsDebugEnabled());
        Key(WXK_HOME);
        for (int i = 0; i < 5; ++i)
            Key(WXK_DOWN); // the Import row: a repeat there opens its file chooser
        Key('D', wxMOD_ALT, false);
        GtkWidget* menu = frame->GetMenuBar()->GetMenu(frame->GetMenuBar()->FindMenu("Debug"))->m_menu;
        ASSERT_TRUE(gui::PumpUntil([&] { return gtk_widget_get_mapped(menu); }, 10000)) << "no Debug menu";
        KeyHold hold(WXK_RETURN);
        hold.Press();
        ASSERT_TRUE(gui::PumpUntil([&] { return hold.Ended(); }, 30000)) << "the hold never ended";
        Settle();
        EXPECT_GE(hold.Presses(), kHeldPresses);
        EXPECT_FALSE(gtk_widget_get_mapped(menu)) << "the menu stayed open";
        EXPECT_TRUE(IsDebugEnabled()) << "the item was toggled more than once, or never";
        EXPECT_EQ(frame->GetPageType(), PageType::Features);
        SetDebugEnabled(false);
        if (HasFailure()) return;
    }

    // Space held on a choice pops its list up once; the list stays up (the repeats neither close
    // nor reopen it, which GTK warns of).
    {
        SCOPED_TRACE("a choice");
        OpenRowByKeys(0); // the HUD's pages
        OpenRowByKeys(1);
        OpenRowByKeys(0); // the simple editor
        ASSERT_EQ(frame->GetPageType(), PageType::SimpleEditor);
        ASSERT_EQ(Focused(), Control(ID_LINE1_LEFT_CHOICE));
        GtkWidget* combo = static_cast<GtkWidget*>(Control(ID_LINE1_LEFT_CHOICE)->GetHandle());
        ASSERT_TRUE(combo && GTK_IS_COMBO_BOX(combo));
        const auto poppedUp = [combo] {
            gboolean shown = FALSE;
            g_object_get(combo, "popup-shown", &shown, nullptr);
            return shown == TRUE;
        };
        int popups = 0;
        const gulong watch = g_signal_connect(
            combo, "notify::popup-shown",
            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }), &popups);
        {
            KeyHold hold(WXK_SPACE);
            hold.Press();
            ASSERT_TRUE(gui::PumpUntil([&] { return hold.Ended(); }, 30000)) << "the hold never ended";
            gui::Pump(100);
            EXPECT_GE(hold.Presses(), kHeldPresses);
            EXPECT_TRUE(poppedUp()) << "the repeats closed the list";
            EXPECT_EQ(popups, 1) << "the list was popped up and down " << popups << " times";
        }
        wxUIActionSimulator().Char(WXK_ESCAPE);
        EXPECT_TRUE(gui::PumpUntil([&] { return !poppedUp(); }, 10000)) << "Escape did not close the list";
        g_signal_handler_disconnect(combo, watch);
        EXPECT_FALSE(frame->m_pageModified) << "a repeat chose an entry";
    }
}

} // namespace

namespace {

// A file chooser's location entry, opened by Ctrl+L as a user does, or null when none took the keys.
GtkWidget* OpenLocationEntry(wxDialog* chooser) {
    wxUIActionSimulator().Char('l', wxMOD_CONTROL);
    GtkWidget* entry = nullptr;
    gui::PumpUntil(
        [&] {
            entry = gtk_window_get_focus(GTK_WINDOW(chooser->GetHandle()));
            return entry && GTK_IS_ENTRY(entry);
        },
        10000);
    return entry && GTK_IS_ENTRY(entry) ? entry : nullptr;
}

// GTK's own message box on screen over the dialog, or null: the program's hooks never hear of it.
GtkWidget* ToolkitBoxOver(wxDialog* dialog) {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it && !found; it = it->next)
        if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data)) &&
            gtk_window_get_transient_for(GTK_WINDOW(it->data)) == GTK_WINDOW(dialog->GetHandle()))
            found = GTK_WIDGET(it->data);
    g_list_free(windows);
    return found;
}

// Return held on a path the file chooser refuses: the press brings GTK's own error box (in a loop of
// GTK's, under the box's grab), and the repeats, which GTK hands to the box whichever window has the
// window system's focus, must not answer it. Released, Return answers it.
TEST_F(FocusTest, AHeldKeyReachesNothingInTheFileChoosersOwnErrorBox) {
    Key(WXK_RETURN); // connect
    OpenRowByKeys(0);
    ASSERT_EQ(frame->GetPageType(), PageType::Features);
    const gui::ModalRescue rescue(60000);
    wxWeakRef<wxDialog> chooser;
    KeyCounter keys;
    int pressesAtBox = -1;
    bool held = false, released = false, looked = false, boxStayed = false, done = false;
    // From GTK's loops too: once the box shows, the key is held on for several repeats, then let go;
    // once the release is handled the box must still be there, and the next Return answers it.
    const Ticker user(10, [&] {
        if (!held || !chooser || done) return;
        GtkWidget* box = ToolkitBoxOver(chooser);
        if (!released) {
            if (box && pressesAtBox < 0) pressesAtBox = keys.presses;
            if (pressesAtBox < 0 || keys.presses < pressesAtBox + kHeldPresses) return;
            released = true;
            wxUIActionSimulator().KeyUp(WXK_RETURN);
            return;
        }
        if (keys.releases == 0) return;
        if (!looked) {
            looked = true;
            boxStayed = box != nullptr;
            if (boxStayed) {
                wxUIActionSimulator().Char(WXK_RETURN);
                return;
            }
        } else if (box) {
            return; // not answered yet
        }
        done = true;
        chooser->EndModal(wxID_CANCEL);
    });
    gui::ExpectDialog({"Import Data", "", 0, wxID_NONE, [&](wxDialog* shown) {
                           chooser = shown;
                           gui::WhenOnScreen(shown, [&, shown] {
                               // The location entry (Ctrl+L) takes the path as if typed.
                               GtkWidget* entry = OpenLocationEntry(shown);
                               ASSERT_TRUE(entry) << "no location entry";
                               gtk_entry_set_text(GTK_ENTRY(entry), "/nonexistent-folder/data.xml");
                               keys.releases = 0;
                               held = true;
                               wxUIActionSimulator().KeyDown(WXK_RETURN);
                           });
                       }});
    Key(WXK_HOME);
    for (int i = 0; i < 5; ++i)
        Key(WXK_DOWN);
    Key(WXK_RETURN);
    if (!released) wxUIActionSimulator().KeyUp(WXK_RETURN);
    EXPECT_GE(pressesAtBox, 0) << "GTK's error box never came";
    EXPECT_TRUE(boxStayed) << "the repeats answered GTK's error box";
    EXPECT_TRUE(done) << "the box or the chooser never ended";
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_EQ(frame->GetPageType(), PageType::Features);
}

} // namespace

// Last: Xlib's macros (None, Status, Bool...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "tests/gui/x_session.h"

namespace {

using gui::LongDoubleClickTime;

// Another program's window that takes the keyboard focus and sees the keys it then gets.
class OtherProgramKeys : public gui::OtherProgramWindow {
public:
    // A key release that reached this window.
    bool GotRelease() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyRelease) released_ = true;
        }
        return released_;
    }

private:
    bool released_ = false;
};

// A key held when something opened and released over another program's window: back in the
// program, its next press is a press, not a repeat of the one that opened.
TEST_F(FocusTest, AKeyReleasedInAnotherProgramIsAKeyAgainBackHere) {
    Key(WXK_RETURN); // connect
    ASSERT_EQ(frame->GetPageType(), PageType::Profiles);
    OtherProgramKeys other;
    ASSERT_TRUE(gui::PumpUntil([&] { return other.Viewable(); }, 10000)) << "the other window never showed";
    frame->Raise();
    ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 10000));

    wxUIActionSimulator keys;
    ASSERT_TRUE(keys.KeyDown(WXK_RETURN)); // opens the first profile
    ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == PageType::Features; }, 10000));
    Settle();
    other.TakeFocus();
    ASSERT_TRUE(gui::PumpUntil([&] { return !Active(); }, 10000))
        << "the other window never took the keyboard";
    ASSERT_TRUE(keys.KeyUp(WXK_RETURN));
    ASSERT_TRUE(gui::PumpUntil([&] { return other.GotRelease(); }, 10000)) << "the release never reached it";

    other.FocusOn(GDK_WINDOW_XID(gtk_widget_get_window(static_cast<GtkWidget*>(frame->GetHandle()))));
    ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 10000)) << "the window never got the keyboard back";
    ExpectFocus(frame->m_list, "back in the program");
    Key(WXK_RETURN);
    EXPECT_EQ(frame->GetPageType(), PageType::Pages) << "the new press was taken for a repeat";
}

// The program's own connection to the X server.
Display* ProgramDisplay() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// Whether the server holds the left button down, as the events it has taken leave it.
bool ButtonDown(Display* display) {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int state = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &state);
    return (state & Button1Mask) != 0;
}

// Until every event the X server has sent the program so far has been handled: the server sends
// them before its answer to the sync, and GDK reads the next event only once the one before it was
// handled (or dropped by the guard). A window manager that grabs the button to focus and raise on a
// click (openbox) holds the click back until it lets it through, and the server answers a sync
// meanwhile: first until the server has taken the last button event sent, which left the left
// button `down` or up (a release is seen taken; a press that grab held stays as if taken).
void UntilHandled(bool down = false) {
    Display* display = ProgramDisplay();
    ASSERT_TRUE(gui::PumpUntil([&] { return ButtonDown(display) == down; }, 10000))
        << "the server never took the last button event";
    XSync(display, False);
    ASSERT_TRUE(gui::PumpUntil(
        [&] { return !XPending(display) && !gdk_display_has_pending(gdk_display_get_default()); }, 10000))
        << "the program never took its events";
}

// Where a widget is on the screen, in the window system's pixels.
wxRect ScreenRect(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    gint x = 0, y = 0, originX = 0, originY = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
    const int scale = gtk_widget_get_scale_factor(widget);
    return wxRect((originX + x) * scale, (originY + y) * scale,
                  gtk_widget_get_allocated_width(widget) * scale,
                  gtk_widget_get_allocated_height(widget) * scale);
}

void PointerTo(const wxPoint& at) {
    Display* display = ProgramDisplay();
    XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(gui::PumpUntil([&] { return wxGetMousePosition() == at; }, 10000))
        << "the pointer never got there";
}

// A click where the pointer is, sent on the program's own connection so that UntilHandled sees it.
void ClickHere() {
    Display* display = ProgramDisplay();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    UntilHandled();
}

// A menu of the menu bar opened by a click on its title, as a pointer user does, and read: GTK takes
// a click within half a second of the click that opened a menu for part of that one, by the window
// system's clock, which stamps the clicks. Null when it never opened.
GtkWidget* OpenMenuByClick(OrvaneFrame* frame, const char* name) {
    wxMenuBar* bar = frame->GetMenuBar();
    GtkWidget* menu = bar->GetMenu(bar->FindMenu(name))->m_menu;
    const wxRect title = ScreenRect(gtk_menu_get_attach_widget(GTK_MENU(menu)));
    PointerTo(title.GetPosition() + wxPoint(title.width / 2, title.height / 2));
    ClickHere();
    if (!gui::PumpUntil([&] { return gtk_widget_get_mapped(menu); }, 10000)) return nullptr;
    GdkWindow* stamp = gtk_widget_get_window(static_cast<GtkWidget*>(frame->GetHandle()));
    const guint32 opened = gdk_x11_get_server_time(stamp);
    const bool read = gui::PumpUntil([&] { return gdk_x11_get_server_time(stamp) - opened > 600; }, 10000);
    EXPECT_TRUE(read) << "the window system's clock did not move";
    return read ? menu : nullptr;
}

bool HoldsList(GtkWidget* widget) {
    if (GTK_IS_TREE_VIEW(widget)) return true;
    bool found = false;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* it = children; it && !found; it = it->next)
            found = HoldsList(GTK_WIDGET(it->data));
        g_list_free(children);
    }
    return found;
}

// A mapped popup of the process that holds a list (a completion list), or null.
GtkWidget* ShownPopupList() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it && !found; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
            gtk_widget_get_mapped(GTK_WIDGET(window)) && HoldsList(GTK_WIDGET(window)))
            found = GTK_WIDGET(window);
    }
    g_list_free(windows);
    return found;
}

// Every text of the entries inside a widget.
void EntryTexts(GtkWidget* widget, std::string* texts) {
    if (GTK_IS_ENTRY(widget)) *texts += gtk_entry_get_text(GTK_ENTRY(widget));
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* it = children; it; it = it->next)
            EntryTexts(GTK_WIDGET(it->data), texts);
        g_list_free(children);
    }
}

// Keys that move or edit are held for their repeats: whatever pops up, opens or closes meanwhile,
// every repeat reaches the program.
TEST_F(FocusTest, AKeyThatMovesOrEditsRepeatsWhateverShowsMeanwhile) {
    // Right held in the menu bar walks from menu to menu, past the next one.
    {
        SCOPED_TRACE("Right held in the menu bar");
        wxMenuBar* bar = frame->GetMenuBar();
        std::vector<int> maps(bar->GetMenuCount());
        std::vector<gulong> watches;
        for (size_t i = 0; i < bar->GetMenuCount(); ++i)
            watches.push_back(g_signal_connect(
                bar->GetMenu(i)->m_menu, "map",
                G_CALLBACK(+[](GtkWidget*, gpointer count) { ++*static_cast<int*>(count); }), &maps[i]));
        const int tools = bar->FindMenu("Tools");
        Key('T', wxMOD_ALT, false);
        ASSERT_TRUE(gui::PumpUntil([&] { return gtk_widget_get_mapped(bar->GetMenu(tools)->m_menu); }, 10000))
            << "no Tools menu";
        const auto menusAfterTools = [&] {
            int shown = 0;
            for (size_t i = tools + 1; i < maps.size(); ++i)
                shown += maps[i] > 0;
            return shown;
        };
        {
            // Held until it has gone past the next menu, or for good (then it stopped).
            KeyCounter keys;
            bool released = false;
            const Ticker user(10, [&] {
                if (released || (menusAfterTools() < 2 && keys.presses < 40)) return;
                released = true;
                wxUIActionSimulator().KeyUp(WXK_RIGHT);
            });
            wxUIActionSimulator().KeyDown(WXK_RIGHT);
            ASSERT_TRUE(gui::PumpUntil([&] { return released && keys.releases > 0; }, 30000))
                << "the hold never ended";
            EXPECT_GE(menusAfterTools(), 2) << "the arrow's repeats stopped after " << menusAfterTools()
                                            << " menu(s), " << keys.presses << " presses";
        }
        for (size_t i = 0; i < watches.size(); ++i)
            g_signal_handler_disconnect(bar->GetMenu(i)->m_menu, watches[i]);
        Key(WXK_ESCAPE);
        for (size_t i = 0; i < bar->GetMenuCount(); ++i)
            ASSERT_TRUE(
                gui::PumpUntil([&] { return !gtk_widget_get_mapped(bar->GetMenu(i)->m_menu); }, 10000))
                << "Escape left a menu open";
        if (HasFailure()) return;
    }

    // BackSpace held in the import's file chooser, in its location field while the field's
    // completion list shows, empties the field.
    {
        SCOPED_TRACE("BackSpace held in the file chooser's location field");
        Key(WXK_RETURN); // connect
        OpenRowByKeys(0);
        ASSERT_EQ(frame->GetPageType(), PageType::Features);
        const gui::ModalRescue rescue(60000);
        std::string left = "(never held)";
        bool listShown = false;
        int presses = 0;
        gui::ExpectDialog(
            {"Import Data", "", 0, wxID_NONE, [&](wxDialog* shown) {
                 gui::WhenOnScreen(shown, [&, shown] {
                     // The keyboard on the chooser, as a window manager gives it (the field lists only
                     // while its window has the keyboard).
                     GtkWindow* window = GTK_WINDOW(shown->GetHandle());
                     gtk_window_present(window);
                     if (!gui::PumpUntil([&] { return gtk_window_has_toplevel_focus(window); }, 10000))
                         ADD_FAILURE() << "the chooser never got the keyboard";
                     wxUIActionSimulator keys;
                     GtkWidget* entry = OpenLocationEntry(shown);
                     if (!entry) {
                         ADD_FAILURE() << "no location entry";
                         shown->EndModal(wxID_CANCEL);
                         return;
                     }
                     // Typed, so that the field lists what the folder holds.
                     keys.Text("/usr/share/d");
                     listShown = gui::PumpUntil([] { return ShownPopupList() != nullptr; }, 20000);
                     if (listShown) {
                         // Held until the field is empty, or well past its length (then the repeats
                         // stopped). Once empty, GTK may complete it again: the shortest text counts.
                         KeyCounter counter;
                         bool released = false;
                         const Ticker user(10, [&] {
                             if (released) return;
                             const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
                             if (text.size() < left.size() || left == "(never held)") left = text;
                             if (!left.empty() && counter.presses < 80) return;
                             released = true;
                             wxUIActionSimulator().KeyUp(WXK_BACK);
                         });
                         wxUIActionSimulator().KeyDown(WXK_BACK);
                         gui::PumpUntil([&] { return released && counter.releases > 0; }, 30000);
                         if (!released) wxUIActionSimulator().KeyUp(WXK_BACK);
                         presses = counter.presses;
                     }
                     shown->EndModal(wxID_CANCEL);
                 });
             }});
        Key(WXK_HOME);
        for (int i = 0; i < 5; ++i)
            Key(WXK_DOWN);
        Key(WXK_RETURN);
        EXPECT_TRUE(listShown) << "the location field never listed the folder";
        EXPECT_EQ(left, "") << "the repeats stopped after " << presses << " presses";
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        EXPECT_EQ(frame->GetPageType(), PageType::Features);
    }
}

// A click that only closed a menu acted on nothing: a click at the same place right after it, as a
// double click's second press, still acts.
TEST_F(FocusTest, AClickThatOnlyClosedAMenuLeavesTheNextClickFree) {
    const LongDoubleClickTime longDoubleClick;

    Key(WXK_RETURN); // connect
    // A button, and a row of the list (which counts double clicks of its own).
    const struct {
        const char* what;
        PageType opens;
    } targets[] = {{"Back", PageType::Profiles}, {"the first row", PageType::Pages}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.what);
        ToProfiles();
        OpenRowByKeys(0);
        ASSERT_EQ(frame->GetPageType(), PageType::Features);
        wxPoint at;
        if (target.opens == PageType::Profiles) {
            const wxRect backRect = ScreenRect(static_cast<GtkWidget*>(Control(ID_BACK_BUTTON)->GetHandle()));
            at = backRect.GetPosition() + wxPoint(8, backRect.height / 2);
        } else {
            const wxRect row = frame->m_list->GetItemRect(0);
            at = frame->m_list->ClientToScreen(row.GetPosition() + wxPoint(row.width / 2, row.height / 2));
        }

        GtkWidget* menu = OpenMenuByClick(frame, "Debug");
        ASSERT_TRUE(menu) << "no Debug menu";
        ASSERT_FALSE(ScreenRect(gtk_widget_get_toplevel(menu)).Contains(at)) << "the menu covers the target";
        PointerTo(at);

        ClickHere(); // closes the menu, nothing else
        ASSERT_TRUE(gui::PumpUntil([&] { return !gtk_widget_get_mapped(menu); }, 10000))
            << "the click left the menu open";
        Settle();
        ASSERT_EQ(frame->GetPageType(), PageType::Features);
        // Within the double-click time of the one that closed the menu.
        ClickHere();
        EXPECT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == target.opens; }, 10000))
            << "the click after the menu closed was lost";
        Settle();
    }
}

// A Return pressed while the window waits on the device reaches no control, and held on, its
// repeats reach none after the wait either (the list's row beneath would open).
TEST_F(FocusTest, AKeyHeldThroughAWaitActsOnNothingWhenItEnds) {
    // Slow replies keep the connect's wait going after it has shown the profiles.
    sim::Fault slow;
    slow.delay_ms = 150;
    model->AddFault(slow);
    KeyCounter keys;
    bool held = false, waitEnded = false, released = false;
    int pressesAtEnd = 0;
    const Ticker user(10, [&] {
        if (!held) {
            if (frame->GetPageType() != PageType::Profiles || !frame->IsWaiting()) return;
            held = true;
            wxUIActionSimulator().KeyDown(WXK_RETURN);
            return;
        }
        if (!waitEnded) {
            if (frame->IsWaiting()) return;
            waitEnded = true;
            pressesAtEnd = keys.presses;
            return;
        }
        if (released || keys.presses < pressesAtEnd + kHeldPresses) return;
        released = true;
        wxUIActionSimulator().KeyUp(WXK_RETURN);
    });
    Key(WXK_RETURN, wxMOD_NONE, false); // connect
    ASSERT_TRUE(gui::PumpUntil([&] { return released && keys.releases > 0; }, 60000))
        << (held ? waitEnded ? "the key never repeated after the wait" : "the wait never ended"
                 : "no wait on the profiles' page");
    model->ClearFaults();
    Settle();
    EXPECT_GT(pressesAtEnd, 0) << "the key was not down during the wait";
    EXPECT_EQ(frame->GetPageType(), PageType::Profiles) << "a repeat after the wait opened a row";
    Key(WXK_RETURN);
    EXPECT_EQ(frame->GetPageType(), PageType::Features) << "the next press did nothing";
}

// A letter that chose a menu item has acted: its repeats type nothing into what the item opened
// (the firmware file chooser would take them as a location typed).
TEST_F(FocusTest, ALetterThatChoseAMenuItemTypesNothingInWhatItOpened) {
    Key(WXK_RETURN); // connect
    OpenRowByKeys(0);
    ASSERT_EQ(frame->GetPageType(), PageType::Features);
    const gui::ModalRescue rescue(60000);
    KeyCounter keys;
    bool focused = false, released = false;
    int pressesAtFocus = 0;
    std::string typed = "(never opened)";
    gui::ExpectDialog({"Open Firmware File", "", 0, wxID_NONE, [&](wxDialog* shown) {
                           gui::WhenOnScreen(shown, [&, shown] {
                               // The keyboard on the chooser, as a window manager gives it, while
                               // the letter still repeats.
                               GtkWindow* window = GTK_WINDOW(shown->GetHandle());
                               gtk_window_present(window);
                               focused = gui::PumpUntil([&] { return gtk_window_has_toplevel_focus(window); },
                                                        10000);
                               pressesAtFocus = keys.presses;
                               gui::PumpUntil([&] { return released && keys.releases > 0; }, 30000);
                               UntilHandled();
                               typed.clear();
                               EntryTexts(GTK_WIDGET(window), &typed);
                               shown->EndModal(wxID_CANCEL);
                           });
                       }});
    const Ticker user(10, [&] {
        if (released || !focused || keys.presses < pressesAtFocus + kHeldPresses) return;
        released = true;
        wxUIActionSimulator().KeyUp('F');
    });
    Key('T', wxMOD_ALT, false);
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_TRUE(gui::PumpUntil(
        [&] { return gtk_widget_get_mapped(bar->GetMenu(bar->FindMenu("Tools"))->m_menu); }, 10000))
        << "no Tools menu";
    wxUIActionSimulator().KeyDown('F'); // Firmware Upgrade
    ASSERT_TRUE(gui::PumpUntil([&] { return released && keys.releases > 0; }, 30000))
        << (focused ? "the hold never ended" : "the chooser never got the keyboard");
    Settle();
    EXPECT_EQ(typed.find_first_of("fF"), std::string::npos) << "the repeats typed \"" << typed << "\"";
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
}

// Two quick clicks on a button that leaves the page (as many users click): the first acts, the
// second reaches nothing on the page that came, whatever lies under the pointer there.
TEST_F(FocusTest, ADoubleClickOnAButtonThatLeavesThePageActsOnce) {
    const LongDoubleClickTime longDoubleClick;

    Key(WXK_RETURN); // connect
    OpenRowByKeys(0);
    OpenRowByKeys(4);
    ASSERT_EQ(frame->GetPageType(), PageType::CalcPids);
    // The pointer on a button, near its left end.
    wxPoint at;
    const auto pointAt = [&](int id) {
        wxWindow* button = Control(id);
        ASSERT_TRUE(button && button->IsShownOnScreen());
        at = button->GetScreenRect().GetPosition() + wxPoint(8, button->GetSize().y / 2);
        ASSERT_TRUE(wxUIActionSimulator().MouseMove(at));
        ASSERT_TRUE(gui::PumpUntil([&] { return wxGetMousePosition() == at; }, 10000));
    };
    wxUIActionSimulator pointer;
    // Both clicks at one place: the second once the first has left the page.
    const auto doubleClick = [&](int id, PageType after) {
        pointAt(id);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pointer.MouseClick());
        ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == after; }, 10000))
            << "the first click did not leave the page";
        ClickHere(); // until the program has taken it
        Settle();
        EXPECT_EQ(frame->GetPageType(), after) << "the second click acted on the page that came";
    };
    const struct {
        const char* what;
        std::function<void()> reach;
        int button;
        PageType after;
    } cases[] = {
        {"Save of a calculation PID",
         [&] {
             OpenRowByKeys(0);
             ASSERT_EQ(frame->GetPageType(), PageType::CalcPidEditor);
             Key('x');
         },
         ID_CALCPID_SAVE, PageType::CalcPids},
        {"Cancel of a calculation PID", [&] { OpenRowByKeys(0); }, ID_CALCPID_CANCEL, PageType::CalcPids},
        {"Back from the calculation PIDs", [] {}, ID_BACK_BUTTON, PageType::Features},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        one.reach();
        if (HasFatalFailure()) return;
        doubleClick(one.button, one.after);
        if (HasFailure()) return;
    }
    // Not spent for good: at the same place, a click after the double click's time acts (Back on
    // the features, where the pointer still is).
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1, nullptr);
    ASSERT_EQ(wxGetMousePosition(), at);
    ASSERT_TRUE(pointer.MouseClick());
    EXPECT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == PageType::Profiles; }, 10000))
        << "a click long after the double click did nothing";
}

// What the toolkit's accessibility objects tell a screen reader of a list row and of the list.
struct RowRead {
    std::string name;
    AtkRole role;
    bool selected;
    bool focused;
    bool operator==(const RowRead& o) const {
        return name == o.name && role == o.role && selected == o.selected && focused == o.focused;
    }
};

std::ostream& operator<<(std::ostream& out, const RowRead& row) {
    return out << "{" << row.name << ", " << atk_role_get_name(row.role) << (row.selected ? ", selected" : "")
               << (row.focused ? ", focused" : "") << "}";
}

std::string AccessibleName(AtkObject* object) {
    const gchar* name = object ? atk_object_get_name(object) : nullptr;
    return name ? name : "(no name)";
}

std::vector<RowRead> ReadRows(AtkObject* list) {
    std::vector<RowRead> rows;
    for (gint i = 0; i < atk_object_get_n_accessible_children(list); ++i) {
        AtkObject* row = atk_object_ref_accessible_child(list, i);
        AtkStateSet* states = atk_object_ref_state_set(row);
        rows.push_back({AccessibleName(row), atk_object_get_role(row),
                        atk_state_set_contains_state(states, ATK_STATE_SELECTED) != FALSE,
                        atk_state_set_contains_state(states, ATK_STATE_FOCUSED) != FALSE});
        g_object_unref(states);
        g_object_unref(row);
    }
    return rows;
}

// What the list and its rows announced, as a screen reader hears it.
struct ListNews {
    std::vector<std::string> activeDescendants;
    std::vector<std::string> focusedRows;
    int added = 0;
    int removed = 0;

    static void OnActiveDescendant(AtkObject*, gpointer child, gpointer news) {
        static_cast<ListNews*>(news)->activeDescendants.push_back(AccessibleName(ATK_OBJECT(child)));
    }
    static void OnAdded(AtkObject*, guint, gpointer, gpointer news) { ++static_cast<ListNews*>(news)->added; }
    static void OnRemoved(AtkObject*, guint, gpointer, gpointer news) {
        ++static_cast<ListNews*>(news)->removed;
    }
    static void OnRowState(AtkObject* row, gchar*, gboolean set, gpointer news) {
        if (set) static_cast<ListNews*>(news)->focusedRows.push_back(AccessibleName(row));
    }
};

// A screen reader reads Back and Disconnect by their names and the page list as a list of its rows'
// texts, the current row selected and focused; a move of the current row is announced on the list
// (its active descendant) and by the row (its focus); a new page replaces the rows.
TEST_F(FocusTest, AScreenReaderReadsThePageListAndHearsItsCurrentRowMove) {
    Connect();
    Settle();
    AtkObject* back = gtk_widget_get_accessible(static_cast<GtkWidget*>(frame->m_backButton->GetHandle()));
    AtkObject* disconnect =
        gtk_widget_get_accessible(static_cast<GtkWidget*>(frame->m_disconnectButton->GetHandle()));
    EXPECT_EQ(AccessibleName(back), "Back");
    EXPECT_EQ(AccessibleName(disconnect), "Disconnect");

    GtkWidget* listWidget = frame->m_list->GetConnectWidget();
    AtkObject* list = gtk_widget_get_accessible(listWidget);
    ASSERT_EQ(atk_object_get_role(list), ATK_ROLE_LIST) << atk_role_get_name(atk_object_get_role(list));
    EXPECT_EQ(AccessibleName(list), "Please select a profile to edit:");
    frame->m_list->SetFocus();
    ASSERT_TRUE(gui::PumpUntil([&] { return gtk_widget_has_focus(listWidget); }, 10000));
    Settle();
    const std::vector<RowRead> before = {{"Profile 1", ATK_ROLE_LIST_ITEM, true, true},
                                         {"Profile 2", ATK_ROLE_LIST_ITEM, false, false},
                                         {"Profile 3", ATK_ROLE_LIST_ITEM, false, false}};
    ASSERT_EQ(ReadRows(list), before);

    // A row is where the list draws it (a screen reader's mouse review, a click on it).
    AtkObject* second = atk_object_ref_accessible_child(list, 1);
    gint lx = 0, ly = 0, lw = 0, lh = 0, rx = 0, ry = 0, rw = 0, rh = 0;
    atk_component_get_extents(ATK_COMPONENT(list), &lx, &ly, &lw, &lh, ATK_XY_WINDOW);
    atk_component_get_extents(ATK_COMPONENT(second), &rx, &ry, &rw, &rh, ATK_XY_WINDOW);
    const wxRect drawn = frame->m_list->GetItemRect(1);
    EXPECT_EQ(wxRect(rx - lx, ry - ly, rw, rh), drawn);
    EXPECT_EQ(atk_object_get_parent(second), list);
    EXPECT_EQ(atk_object_get_index_in_parent(second), 1);

    ListNews news;
    g_signal_connect(list, "active-descendant-changed", G_CALLBACK(&ListNews::OnActiveDescendant), &news);
    g_signal_connect(list, "children-changed::add", G_CALLBACK(&ListNews::OnAdded), &news);
    g_signal_connect(list, "children-changed::remove", G_CALLBACK(&ListNews::OnRemoved), &news);
    std::vector<AtkObject*> rows;
    for (gint i = 0; i < atk_object_get_n_accessible_children(list); ++i) {
        rows.push_back(atk_object_ref_accessible_child(list, i));
        g_signal_connect(rows.back(), "state-change::focused", G_CALLBACK(&ListNews::OnRowState), &news);
    }
    Key(WXK_DOWN);
    EXPECT_EQ(news.activeDescendants, std::vector<std::string>{"Profile 2"});
    EXPECT_EQ(news.focusedRows, std::vector<std::string>{"Profile 2"});
    EXPECT_EQ(ReadRows(list), (std::vector<RowRead>{{"Profile 1", ATK_ROLE_LIST_ITEM, false, false},
                                                    {"Profile 2", ATK_ROLE_LIST_ITEM, true, true},
                                                    {"Profile 3", ATK_ROLE_LIST_ITEM, false, false}}));

    // Another page: the last page's rows leave (a reader holding one finds it gone), the new ones come.
    Key(WXK_RETURN);
    ASSERT_EQ(frame->GetPageType(), PageType::Features);
    EXPECT_EQ(news.removed, 3);
    EXPECT_EQ(news.added, static_cast<int>(frame->m_list->GetItemCount()));
    EXPECT_EQ(AccessibleName(list), "Please select a feature to edit:");
    const std::vector<RowRead> features = ReadRows(list);
    ASSERT_EQ(features.size(), frame->m_list->GetItemCount());
    EXPECT_EQ(features.back().name, "Export Data");
    EXPECT_TRUE(features.front().selected) << features.front();
    AtkStateSet* gone = atk_object_ref_state_set(rows[1]);
    EXPECT_TRUE(atk_state_set_contains_state(gone, ATK_STATE_DEFUNCT));
    EXPECT_EQ(atk_object_get_parent(rows[1]), nullptr);
    g_object_unref(gone);

    g_signal_handlers_disconnect_by_data(list, &news);
    for (AtkObject* row : rows) {
        g_signal_handlers_disconnect_by_data(row, &news);
        g_object_unref(row);
    }
    g_object_unref(second);
}

// The left button pressed or released, afterMs after the step before: the server holds each back
// that long, so the events carry a user's timing.
struct ButtonStep {
    bool press;
    unsigned afterMs;
};

// Sent on the program's own connection, then taken by the program: all of them reach its queue
// before it handles the first, as when the user clicks on while it is busy.
void SendButtonSteps(std::initializer_list<ButtonStep> steps) {
    Display* display = ProgramDisplay();
    for (const ButtonStep& step : steps)
        XTestFakeButtonEvent(display, 1, step.press ? True : False, step.afterMs);
    UntilHandled(steps.size() != 0 && std::prev(steps.end())->press);
}

// The presses waiting in the program's connection that GDK has not read yet (core or XInput2).
int QueuedPresses(Display* display) {
    struct Count {
        int xi = -1;
        int presses = 0;
    } count;
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &count.xi, &event, &error)) count.xi = -1;
    XEventsQueued(display, QueuedAfterReading);
    XEvent unused;
    // A predicate that takes nothing: it sees every queued event and leaves it there.
    XCheckIfEvent(
        display, &unused,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
            Count* c = reinterpret_cast<Count*>(arg);
            if (e->type == ButtonPress || (e->type == GenericEvent && e->xcookie.extension == c->xi &&
                                           e->xcookie.evtype == XI_ButtonPress))
                ++c->presses;
            return False;
        },
        reinterpret_cast<XPointer>(&count));
    return count.presses;
}

// Sent like SendButtonSteps, but the program takes none of them until all its presses wait in its
// connection: the program then reads them in one go, as from a user who clicked on while it was
// busy. A window manager that grabs the button to focus and raise on a click (openbox) lets each
// press through only once it has handled it; the program's loop must not run meanwhile, or it
// would take the first click alone.
void SendButtonStepsInOneRead(std::initializer_list<ButtonStep> steps) {
    Display* display = ProgramDisplay();
    int presses = 0;
    for (const ButtonStep& step : steps) {
        XTestFakeButtonEvent(display, 1, step.press ? True : False, step.afterMs);
        presses += step.press ? 1 : 0;
    }
    XFlush(display);
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (QueuedPresses(display) < presses && g_get_monotonic_time() < end)
        g_usleep(1000);
    ASSERT_EQ(QueuedPresses(display), presses) << "the presses never all reached the program's connection";
}

const char* PageName(PageType page) {
    static const char* const names[] = {
        "not-connected",         "profiles",      "features", "pages",        "edit mode",
        "text editor",           "simple editor", "alarms",   "alarm editor", "calculation PIDs",
        "calculation PID editor"};
    const size_t at = static_cast<size_t>(page);
    return at < sizeof(names) / sizeof(names[0]) ? names[at] : "unknown";
}

// Every press of a pointer button that reached a widget of the process (a double or triple press
// as GDK makes it included), with the page shown as it came: what a gesture's presses reached.
// Presses the guard refuses never become events, so they are not seen here.
class PressWatch {
public:
    explicit PressWatch(OrvaneFrame* frame)
        : frame_(frame), signal_(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET)),
          hook_(g_signal_add_emission_hook(signal_, 0, &Seen, this, nullptr)) {}
    ~PressWatch() { g_signal_remove_emission_hook(signal_, hook_); }
    PressWatch(const PressWatch&) = delete;
    PressWatch& operator=(const PressWatch&) = delete;

    // The presses that came on another page than `page`, described; empty when none did.
    std::string OnOtherPagesThan(PageType page) const {
        std::string found;
        for (const Press& press : presses_)
            if (press.page != page)
                found += std::string(found.empty() ? "" : "; ") + press.kind + " on a " + press.widget +
                         " of the " + PageName(press.page) + " page";
        return found;
    }
    int On(PageType page) const {
        int count = 0;
        for (const Press& press : presses_)
            count += press.page == page && press.type == GDK_BUTTON_PRESS;
        return count;
    }

private:
    struct Press {
        GdkEventType type;
        guint32 time;
        const char* kind;
        std::string widget;
        PageType page;
    };
    // Called for each widget the event goes up through: the first is the one it came to.
    static gboolean Seen(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        PressWatch* watch = static_cast<PressWatch*>(data);
        if (count < 2) return TRUE;
        const GdkEvent* event = static_cast<const GdkEvent*>(g_value_get_boxed(&values[1]));
        GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
        if (!event || !widget) return TRUE;
        const guint32 time = gdk_event_get_time(event);
        if (!watch->presses_.empty() && watch->presses_.back().type == event->type &&
            watch->presses_.back().time == time)
            return TRUE;
        const char* kind = event->type == GDK_2BUTTON_PRESS   ? "a double press"
                           : event->type == GDK_3BUTTON_PRESS ? "a triple press"
                                                              : "a press";
        watch->presses_.push_back(
            Press{event->type, time, kind, G_OBJECT_TYPE_NAME(widget), watch->frame_->GetPageType()});
        return TRUE;
    }

    OrvaneFrame* frame_;
    guint signal_;
    gulong hook_;
    std::vector<Press> presses_;
};

// A click on the page's title, which acts on nothing: the next click starts a gesture of its own,
// whatever the clicks before it did.
void StartAGesture(OrvaneFrame* frame) {
    const wxRect title = ScreenRect(static_cast<GtkWidget*>(frame->m_navigationTitle->GetHandle()));
    PointerTo(title.GetPosition() + wxPoint(title.width / 2, title.height / 2));
    ClickHere();
}

// A choice of the window whose list is popped up, or null.
wxWindow* PoppedUpChoice(wxWindow* root) {
    for (wxWindow* child : root->GetChildren()) {
        GtkWidget* widget = static_cast<GtkWidget*>(child->GetHandle());
        if (widget && GTK_IS_COMBO_BOX(widget)) {
            gboolean shown = FALSE;
            g_object_get(widget, "popup-shown", &shown, nullptr);
            if (shown) return child;
        }
        if (wxWindow* deeper = PoppedUpChoice(child)) return deeper;
    }
    return nullptr;
}

// Double and triple clicks on a row of each kind open one level, and none of their presses after
// the row opened reaches the page that came, whatever lies under the pointer there (a button, a
// choice). The row opens late, from a timer (a connect on the worker's answer), after the click's
// handling: its act is the click's all the same.
TEST_F(FocusTest, DoubleAndTripleClicksOnARowOpenOneLevel) {
    const LongDoubleClickTime longDoubleClick;
    const auto rows = [this](std::vector<int> path) {
        return [this, path] {
            ToProfiles();
            for (int row : path)
                OpenRowByKeys(row);
        };
    };
    const struct {
        const char* what;
        std::function<void()> reach; // by keys, from the not-connected page
        PageType page;               // the list clicked
        int row;                     // the row clicked, at its middle; or
        int under;                   // a control of the page it opens, under the pointer
        PageType opens;
    } cases[] = {
        {"the Connect row", [this] { ToNotConnected(); }, PageType::NotConnected, 0, 0, PageType::Profiles},
        {"a profile", rows({}), PageType::Profiles, 0, 0, PageType::Features},
        {"the HUD", rows({0}), PageType::Features, 0, 0, PageType::Pages},
        {"a page", rows({0, 0}), PageType::Pages, 0, 0, PageType::EditMode},
        {"Simple Mode, its first choice beneath", rows({0, 0, 0}), PageType::EditMode, 0,
         ID_LINE1_LEFT_CHOICE, PageType::SimpleEditor},
        {"an alarm", rows({0, 3}), PageType::Alarms, 0, 0, PageType::AlarmEditor},
        {"a calculation PID, Clear beneath", rows({0, 4}), PageType::CalcPids, -1, ID_CALCPID_CLEAR,
         PageType::CalcPidEditor},
        {"a calculation PID, Lookup PID beneath", rows({0, 4}), PageType::CalcPids, -1, ID_CALCPID_LOOKUP_PID,
         PageType::CalcPidEditor},
    };
    // Where a control of the page a row opens lies (the row opened by keys and left again).
    const auto placeOf = [this](int row, int id, PageType opens) {
        wxRect place;
        OpenRowByKeys(row);
        EXPECT_EQ(frame->GetPageType(), opens);
        wxWindow* control = Control(id);
        if (control && control->IsShownOnScreen())
            place = ScreenRect(static_cast<GtkWidget*>(control->GetHandle()));
        gui::SendButton(Control(opens == PageType::SimpleEditor ? ID_SIMPLE_CANCEL : ID_CALCPID_CANCEL));
        Settle();
        return place;
    };
    enum class Gesture { DoubleAfterTheOpen, TripleAcrossTheOpen };
    for (const auto& one : cases) {
        for (Gesture gesture : {Gesture::DoubleAfterTheOpen, Gesture::TripleAcrossTheOpen}) {
            SCOPED_TRACE(std::string(one.what) +
                         (gesture == Gesture::DoubleAfterTheOpen
                              ? ", a double click, its second press after the row opened"
                              : ", a triple click, its second press before the row opened"));
            // After a fault, from a known state.
            if (HasFailure()) ToNotConnected();
            one.reach();
            ASSERT_EQ(frame->GetPageType(), one.page);
            int row = one.row;
            wxPoint at;
            if (one.under) {
                const wxRect place = placeOf(row < 0 ? 0 : row, one.under, one.opens);
                one.reach(); // Cancel left it elsewhere
                ASSERT_FALSE(place.IsEmpty()) << "the control is not on the page the row opens";
                at = wxPoint(place.x + place.width / 2, place.y + place.height / 2);
                const wxPoint inList = frame->m_list->ScreenToClient(at);
                if (row < 0) row = frame->m_list->VirtualHitTest(inList.y);
                ASSERT_GE(row, 0) << "no row of the list lies where the control comes";
                ASSERT_TRUE(frame->m_list->GetItemRect(row).Contains(inList))
                    << "the row clicked does not lie where the control comes";
            } else {
                const wxRect rect = frame->m_list->GetItemRect(row);
                at = frame->m_list->ClientToScreen(rect.GetPosition() +
                                                   wxPoint(rect.width / 2, rect.height / 2));
            }
            StartAGesture(frame);
            PointerTo(at);
            const PressWatch presses(frame);
            if (gesture == Gesture::DoubleAfterTheOpen) {
                SendButtonSteps({{true, 0}, {false, 90}});
                ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == one.opens; }, 30000))
                    << "the click opened nothing";
                Settle();
                SendButtonSteps({{true, 0}, {false, 90}});
            } else {
                // The second press with the first's release, in one read of the program: GDK hands
                // it on before the row's timer, and its own double press after.
                SendButtonStepsInOneRead({{true, 0}, {false, 90}, {true, 0}});
                ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == one.opens; }, 30000))
                    << "the click opened nothing";
                Settle();
                EXPECT_EQ(presses.On(one.page), 2) << "the second press did not come before the row opened";
                SendButtonSteps({{false, 0}, {true, 90}, {false, 90}});
            }
            Settle();
            EXPECT_EQ(frame->GetPageType(), one.opens)
                << "the gesture went on to the " << PageName(frame->GetPageType()) << " page";
            EXPECT_EQ(presses.OnOtherPagesThan(one.page), "") << "the gesture reached what the row opened";
            if (wxWindow* choice = PoppedUpChoice(frame)) {
                ADD_FAILURE() << "a press popped up a choice's list";
                gtk_combo_box_popdown(GTK_COMBO_BOX(choice->GetHandle()));
                ASSERT_TRUE(gui::PumpUntil([&] { return !PoppedUpChoice(frame); }, 10000));
            }
        }
    }
}

// A double click on a button that leaves the page: it leaves once, and the second press, once the
// page that came shows, reaches nothing there. Back leaves at once; Disconnect's page comes when the
// device worker answers, after the click's handling.
TEST_F(FocusTest, ADoubleClickOnBackOrDisconnectLeavesOnce) {
    const LongDoubleClickTime longDoubleClick;
    const struct {
        const char* what;
        int button;
        PageType leaves, to;
    } cases[] = {
        {"Back", ID_BACK_BUTTON, PageType::Features, PageType::Profiles},
        {"Disconnect", ID_DISCONNECT_BUTTON, PageType::Features, PageType::NotConnected},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        ToNotConnected();
        Key(WXK_RETURN); // connect
        OpenRowByKeys(0);
        ASSERT_EQ(frame->GetPageType(), one.leaves);
        const wxRect button = ScreenRect(static_cast<GtkWidget*>(Control(one.button)->GetHandle()));
        StartAGesture(frame);
        PointerTo(button.GetPosition() + wxPoint(button.width / 2, button.height / 2));
        const PressWatch presses(frame);
        SendButtonSteps({{true, 0}, {false, 90}});
        ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == one.to; }, 30000))
            << "the click did not leave the page";
        Settle();
        SendButtonSteps({{true, 0}, {false, 90}});
        Settle();
        EXPECT_EQ(frame->GetPageType(), one.to)
            << "the second press acted on the " << PageName(frame->GetPageType()) << " page";
        EXPECT_EQ(presses.OnOtherPagesThan(one.leaves), "") << "the second press reached the page that came";
    }
}

// A click B made during a wait that click A started acts on nothing (the window is disabled): when
// the wait ends and the page changes, B is not taken for the click that acted, so a click at B's
// place within the double click time of B reaches the program. A is a click on a menu item (Tools >
// Reformat), whose wait runs inside A's handling; B and the next click are on Disconnect.
TEST_F(FocusTest, AClickDuringAWaitIsNotTheClickThatActed) {
    const LongDoubleClickTime longDoubleClick;
    Key(WXK_RETURN); // connect
    OpenRowByKeys(0);
    ASSERT_EQ(frame->GetPageType(), PageType::Features);
    wxWindow* disconnect = Control(ID_DISCONNECT_BUTTON);
    const wxRect button = ScreenRect(static_cast<GtkWidget*>(disconnect->GetHandle()));
    const wxPoint b = button.GetPosition() + wxPoint(button.width / 2, button.height / 2);

    GtkWidget* menu = OpenMenuByClick(frame, "Tools");
    ASSERT_TRUE(menu) << "no Tools menu";
    wxMenuItem* reformat = frame->GetMenuBar()->FindItem(ID_MENU_REFORMAT);
    ASSERT_TRUE(reformat);
    const wxRect item = ScreenRect(reformat->GetMenuItem());
    ASSERT_FALSE(item.Contains(b));
    PointerTo(item.GetPosition() + wxPoint(item.width / 2, item.height / 2));

    // The reformat's reply slowed, within its own time-out: the wait stays on the features' page long
    // enough for a click. Only the reformat: the device answers in order, so a reply held back holds
    // the next request's too, and a read or the connection check's ping (500 ms a try) behind it
    // would fail, the device taken for lost.
    sim::Fault slow;
    slow.command = orvane::device::CommandCode::PASS_THRU_IOCTL;
    slow.ioctl_id = orvane::device::IoctlId::kVkrReformatUserDataStorageArea;
    slow.delay_ms = 1500;
    slow.times = 1;
    model->AddFault(slow);
    bool clickedB = false;
    PageType pageAtB = PageType::NotConnected;
    // From the wait's loop: B on the disabled Disconnect while the reformat waits, sent by the
    // user's clock without waiting for the program to take it.
    const Ticker user(10, [&] {
        if (clickedB || !frame->IsWaiting()) return;
        clickedB = true;
        pageAtB = frame->GetPageType();
        Display* display = ProgramDisplay();
        XTestFakeMotionEvent(display, -1, b.x, b.y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 90);
        XFlush(display);
    });
    gui::ExpectDialog({"Warning", "reformat", wxYES_NO, wxID_YES, nullptr});
    // A: the menu item clicked.
    XTestFakeButtonEvent(ProgramDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(ProgramDisplay(), 1, False, 90);
    XFlush(ProgramDisplay());
    ASSERT_TRUE(gui::PumpUntil([&] { return clickedB && !frame->IsWaiting(); }, 60000))
        << (clickedB ? "the wait never ended" : "the click opened no wait");
    model->ClearFaults();
    Settle();
    ASSERT_EQ(pageAtB, PageType::Features) << "B came after the page changed";
    ASSERT_EQ(frame->GetPageType(), PageType::Profiles)
        << "the reformat ended on the " << PageName(frame->GetPageType()) << " page";
    ASSERT_EQ(wxGetMousePosition(), b);
    ASSERT_TRUE(disconnect->IsShownOnScreen() && disconnect->IsEnabled());
    // B's next click at its place, within the double click time: Disconnect.
    const PressWatch presses(frame);
    ClickHere();
    EXPECT_EQ(presses.On(PageType::Profiles), 1) << "the click after the wait was refused";
    EXPECT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == PageType::NotConnected; }, 10000))
        << "the click after the wait did not disconnect";
}

} // namespace
