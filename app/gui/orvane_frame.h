// The program's only top-level window: menus, status bar, header, and a scrolled content panel with
// Back on the left, the page list and the four editor panels in the middle and Disconnect on the
// right. Its code is split by concern:
//   orvane_frame.cpp           construction, menus, status bar, frame-level commands, task view
//   frame_panels.cpp           the four editor panels' controls, the window size they need
//   frame_navigation.cpp       pages, list rows, Back, connect
//   frame_focus.cpp            the keyboard focus
//   frame_editors.cpp          page text, simple, alarm and calculation-PID editors
//   limited_text_ctrl.cpp      the editors' text fields, limited to what their stored field holds
//   frame_import_export.cpp    import and export
#pragma once

#include <cstdint>
#include <memory>

#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/progdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/core/gesture_rules.h"
#include "app/core/main_tasks.h"
#include "app/core/page_type.h"
#include "app/gui/firmware_progress_dialog.h"
#include "app/gui/page_dialogs.h"
#include "runtime/pstring.h"

class FrameInputBlock;
class wxBitmapButton;
class wxBoxSizer;
class wxCheckBox;
class wxChoice;
class wxScrolledWindow;
class wxSimpleHtmlListBox;
class wxSpinCtrl;
class wxStaticBitmap;
class wxStaticText;
class wxStatusBar;
class wxTextCtrl;
class wxFont;

// Window and menu identifiers.
enum : int {
    ID_ORVANEFRAME = 10000,
    ID_STATUSBAR = 10001,
    ID_MENU_EXIT = 10002,
    ID_CONTENT_PANEL = 10003,
    ID_PAGE_LIST = 10004,
    ID_BACK_BUTTON = 10005,
    ID_PAGE_TEXT = 10006,
    ID_TEXT_SAVE = 10007,
    ID_TEXT_CANCEL = 10008,
    ID_TEXT_RESET = 10009,
    ID_TEXT_LOOKUP_PID = 10010,
    ID_LINE1_RIGHT_CHOICE = 10011,
    ID_LINE2_LEFT_CHOICE = 10012,
    ID_LINE1_LEFT_CHOICE = 10013,
    ID_LINE2_RIGHT_CHOICE = 10014,
    ID_MENU_ENABLE_DEBUGGING = 10015,
    ID_MENU_SAVE_TECHLOG = 10016,
    ID_ALARM_SAVE = 10018,
    ID_ALARM_CANCEL = 10019,
    ID_SIMPLE_SAVE = 10020,
    ID_SIMPLE_CANCEL = 10021,
    ID_SIMPLE_RESET = 10022,
    ID_ALARM_ENABLED = 10023,
    ID_ALARM_MASK_HUD = 10024,
    ID_ALARM_MASK_DIC = 10025,
    ID_ALARM_MASK_RADIO = 10026,
    ID_ALARM_AUDIBLE = 10027,
    ID_ALARM_CONTINUOUS = 10028,
    ID_ALARM_DURATION = 10029,
    ID_ALARM_BEEP_TYPE = 10030,
    ID_MENU_FIRMWARE_UPGRADE = 10032,
    ID_ALARM_CLEAR = 10033,
    ID_ALARM_LOOKUP_PID = 10034,
    ID_ALARM_WARNING_TEXT = 10035,
    ID_ALARM_CONDITION = 10036,
    ID_CALCPID_ACRONYM = 10037,
    ID_CALCPID_PRECISION = 10038,
    ID_CALCPID_NAME = 10039,
    ID_CALCPID_UNITS = 10040,
    ID_CALCPID_EXPRESSION = 10041,
    ID_CALCPID_SAVE = 10042,
    ID_CALCPID_CANCEL = 10043,
    ID_CALCPID_CLEAR = 10044,
    ID_CALCPID_LOOKUP_PID = 10045,
    ID_IMPORT_EXPORT_DIALOG = 10046,
    ID_IMPORT_EXPORT_TREE = 10047,
    ID_DISCONNECT_BUTTON = 10048,
    ID_ABOUT_DIALOG = 10052,
    ID_MENU_ABOUT = 10053,
    ID_MENU_REFORMAT = 10054,
    ID_PID_LOOKUP_DIALOG = 10011,
    ID_PID_LOOKUP_LIST = 10012,
};

// The main window's title, size and style as the application creates it.
#define ORVANE_FRAME_TITLE _("Orvane Display Controller Configuration Utility")
const int OrvaneFrameWidth = 800;
const int OrvaneFrameHeight = 700;
const long OrvaneFrameStyle = wxDEFAULT_FRAME_STYLE & ~wxCLIP_CHILDREN;
// The smallest content panel the frame allows below its header: GTK's scroll bars need room for
// their arrows and slider (a smaller one makes GTK report negative sizes).
const int OrvaneContentMinimumWidth = 400;
const int OrvaneContentMinimumHeight = 150;

class OrvaneFrame : public wxFrame, public MainTaskView {
    wxDECLARE_CLASS(OrvaneFrame);
    wxDECLARE_EVENT_TABLE();

public:
    OrvaneFrame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    ~OrvaneFrame() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    void Init();
    void CreateControls();

    // The window's minimum and current size grow so that the tallest editor panel fits without
    // scrolling, within the work area given. Runs when the window is created, when it is shown and
    // once more when the window manager's decorations are known.
    void FitToTallestEditor(const wxRect& workArea);
    // The same within the work area of the window's display.
    void FitToTallestEditor();
    // Moves the window onto the work area given when it is not on it.
    void KeepOnWorkArea(const wxRect& workArea);

    // Set once the window is closing or being destroyed; never cleared.
    bool IsClosing() const { return m_closing; }
    // The key or click that asked for the device work the worker answers now.
    const GestureRules::Input& DeviceWorkCause() const { return m_deviceWorkCause; }
    // True while a wait on the device worker runs (connect, reformat): the window takes no input.
    bool IsWaiting() const { return m_waitDepth > 0; }
    // True while an editor shows changes that are not saved.
    bool HasUnsavedChanges() const override;
    PageType GetPageType() const { return m_pageType; }
    // The modal dialogs of the page shown: those opened while a PageDialogTracker::Scope made with
    // GetPageDialogs() lives. Every action of the page runs in one (m_pageActions).
    PageDialogTracker* GetPageDialogs() const { return m_pageDialogs.get(); }
    // Ends them when the page goes with the connection; the not-connected page loses nothing.
    void EndPageDialogs() override;

    // ---- Frame-level commands ----
    void OnExit(wxCommandEvent& event);
    void OnClosing(wxCloseEvent& event);
    // The progress dialog's Cancel question has returned: decides a close made while it was open.
    void OnProgressQuestionReturned(FirmwareProgressDialog::Answer answer);
    void OnSize(wxSizeEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnUpdatePassThrough(wxUpdateUIEvent& event);
    void OnEnableDebugging(wxCommandEvent& event);
    void OnUpdateEnableDebugging(wxUpdateUIEvent& event);
    void OnSaveTechlog(wxCommandEvent& event);
    void OnFirmwareUpgrade(wxCommandEvent& event);
    void OnReformatDataStorageArea(wxCommandEvent& event);
    void OnUpdateReformatDataStorageArea(wxUpdateUIEvent& event);
    void OnDisconnect(wxCommandEvent& event);
    // Device work the user asked for: what the worker's answers show is that key's or click's act.
    bool PostUserWorkerTask(const PWChar* name, const PVariantArray& arguments);
    void OnAbout(wxCommandEvent& event);
    // Writes the technical log to path as an enciphered container; a failure is shown and logged.
    // True when written.
    bool SaveTechlogTo(const wxString& path);

    // ---- Navigation ----
    void ShowPage(PageType page) override;
    void UpdateNavigationTitle();
    void AddListItem(const wxString& title, const wxString& description, int value);
    wxString RenderListItemHtml(const wxString& text, int width);
    // A row opened by click, Enter or Space (the page list's activation); carried out later by
    // OpenListRow, once the list's own event handling has returned.
    void OnListActivated(wxCommandEvent& event);
    // Opens the row of this value when the page is still the one it was chosen on.
    void OpenListRow(PageType page, int value);
    void OnListSize(wxSizeEvent& event);
    void OnBack(wxCommandEvent& event);
    void ConnectToDevice(int value);
    void SelectProfile(int value);
    void SelectFeature(int value);
    void SelectPage(int value);
    void SelectEditMode(int value);
    void SelectAlarm(int value);
    void SelectCalcPid(int value);

    // ---- Page text editors ----
    void LoadSimpleEditor();
    void FillPidChoices(const PWideString& line, wxChoice* first, wxChoice* second);
    void SaveSimplePage();
    void OnTextSave(wxCommandEvent& event);
    void OnTextCancel(wxCommandEvent& event);
    void OnTextReset(wxCommandEvent& event);
    void OnSimpleSave(wxCommandEvent& event);
    void OnSimpleCancel(wxCommandEvent& event);
    void OnSimpleReset(wxCommandEvent& event);
    void OnLookupPid(wxCommandEvent& event);
    void OnPageModified(wxCommandEvent& event);
    void OnUpdatePageSave(wxUpdateUIEvent& event);

    // ---- Alarm and calculation-PID editors ----
    void LoadAlarmEditor();
    void LoadCalcPidEditor();
    void SaveAlarm();
    void SaveCalcPid();
    void OnAlarmSave(wxCommandEvent& event);
    void OnAlarmCancel(wxCommandEvent& event);
    void OnAlarmClear(wxCommandEvent& event);
    void OnAlarmLookupPid(wxCommandEvent& event);
    void OnAlarmModified(wxCommandEvent& event);
    void OnUpdateAlarmControls(wxUpdateUIEvent& event);
    void OnUpdateAlarmDuration(wxUpdateUIEvent& event);
    void OnUpdateAlarmBeepType(wxUpdateUIEvent& event);
    void OnUpdateAlarmSave(wxUpdateUIEvent& event);
    void OnCalcPidSave(wxCommandEvent& event);
    void OnCalcPidCancel(wxCommandEvent& event);
    void OnCalcPidClear(wxCommandEvent& event);
    void OnCalcPidLookupPid(wxCommandEvent& event);
    void OnCalcPidModified(wxCommandEvent& event);
    void OnUpdateCalcPidSave(wxUpdateUIEvent& event);

    // ---- Import and export ----
    void ImportData();
    void ExportData();

    // ---- What the main-thread tasks show (MainTaskView) ----
    void PushStatus(const PWideString& text) override;
    void PopStatus() override;
    void SetStatusField(int field, const PWideString& text) override;
    void ShowAlert(UserAlertKind kind, const PWideString& caption, const PWideString& message) override;
    void StartProgress(const PWideString& message, int maximum) override;
    bool UpdateProgress(int value) override;
    void EndProgress() override;
    wxGenericProgressDialog* GetProgressDialog() const { return m_progressDialog.get(); }

    // ---- Keyboard focus (frame_focus.cpp) ----
    // The one rule for the keyboard focus: one shown, enabled control of the page has it. A page
    // shown anew gives it to its first control (the list on list pages, the first field of an
    // editor; Back or Disconnect only on a page with nothing else); after a dialog, a wait on the
    // device or the upgrade it goes back to the control that had it while that one still can take
    // it, else to the page's first control. Runs on every page change, after every dialog and wait,
    // and from idle time, where it mends a focus that the toolkit dropped (on a control hidden or
    // disabled meanwhile) or that landed on no control.
    void PlaceFocus();
    // The control of the page that holds the keyboard focus, when it may (shown, enabled, taking
    // keys); null otherwise.
    wxWindow* GetFocusedControl() const;
    // The control that takes the focus when the page is shown anew.
    wxWindow* GetFirstControl() const;
    // A dialog or a wait begins: the focused control is the one PlaceFocus gives the focus back to.
    void RememberFocus();

    // ---- Controls and page state ----
    wxStatusBar* m_statusBar;
    wxStaticBitmap* m_headerBitmap;
    wxStaticText* m_navigationTitle;
    wxScrolledWindow* m_contentPanel;
    wxBitmapButton* m_backButton;
    wxBoxSizer* m_pageSizer;
    wxStaticText* m_description;
    wxStaticText* m_secondaryDescription;
    wxSimpleHtmlListBox* m_list;
    wxBoxSizer* m_textEditorSizer;
    wxTextCtrl* m_pageText;
    wxBoxSizer* m_simpleEditorSizer;
    wxBoxSizer* m_simpleLine1Sizer;
    wxChoice* m_line1LeftChoice;
    wxChoice* m_line1RightChoice;
    wxBoxSizer* m_simpleLine2Sizer;
    wxChoice* m_line2LeftChoice;
    wxChoice* m_line2RightChoice;
    wxBoxSizer* m_alarmEditorSizer;
    wxCheckBox* m_alarmEnabled;
    wxCheckBox* m_alarmMaskHud;
    wxCheckBox* m_alarmMaskDic;
    wxCheckBox* m_alarmMaskRadio;
    wxCheckBox* m_alarmAudible;
    wxCheckBox* m_alarmContinuous;
    wxSpinCtrl* m_alarmDuration;
    wxChoice* m_alarmBeepType;
    wxTextCtrl* m_alarmWarningText;
    wxTextCtrl* m_alarmCondition;
    wxBoxSizer* m_calcPidEditorSizer;
    wxTextCtrl* m_calcPidName;
    wxTextCtrl* m_calcPidUnits;
    wxTextCtrl* m_calcPidAcronym;
    wxSpinCtrl* m_calcPidPrecision;
    wxTextCtrl* m_calcPidExpression;
    wxBitmapButton* m_disconnectButton;
    PageType m_pageType;
    uint16_t m_profile;
    uint32_t m_display;
    uint32_t m_page;
    bool m_pageModified;
    uint32_t m_alarm;
    bool m_alarmModified;
    uint32_t m_calcPid;
    bool m_calcPidModified;
    bool m_closing;
    wxColour m_backgroundColour;
    bool m_themeQueued; // a theme change waits to be applied
    // A row activation waits to be carried out (at most one: one press, one action).
    bool m_activationQueued;
    PageType m_activationPage;
    int m_activationValue;
    GestureRules::Input m_activationCause; // the key or click that asked for it
    wxTimer m_activationTimer;
    // The key or click that asked for the device work the worker answers now.
    GestureRules::Input m_deviceWorkCause;

private:
    // The four editor panels (frame_panels.cpp).
    void CreateTextEditorPanel();
    void CreateSimpleEditorPanel();
    void CreateAlarmEditorPanel();
    void CreateCalcPidEditorPanel();
    wxFont FixedPitchFont() const;
    // The client size that shows every editor panel whole (measured once).
    wxSize TallestEditorClientSize();
    void OnShown(wxShowEvent& event);
    void OnPlaced(wxEvent& event);
    bool DecorationsArrived() const;
    void SetButtonImages(wxBitmapButton* button, int width, int height, const wxString& label);
    // The window's colour on the window and the controls that share it.
    void ApplyBackgroundColour();
    static void OnStyleUpdated(GtkWidget* widget, void* frame);
    void RefreshStatusBar();
    // The firmware and block fields as wide as their texts; the status text takes the rest.
    void FitStatusFields();
    // Size and place on the display's work area (a screen at a high scale factor can be smaller
    // than the default size).
    void FitToDisplay();
    // Runs the main run loop and the toolkit's events until the worker has nothing left to do.
    void WaitForWorkerTask(const PWChar* taskName);
    void OnDestroy(wxWindowDestroyEvent& event);
    void OnActivationTimer(wxTimerEvent& event);
    void OnIdleFocus(wxIdleEvent& event);
    // The handler an action of the page shown goes to first, null for any other event. The
    // actions: a command from one of the page's controls (the list, Back, Disconnect, the editors'
    // buttons, any control added later, whatever handler it reaches) and the list row opened later
    // by the activation timer.
    wxEvtHandler* PageActionHandler(const wxEvent& event) const;

    // Texts pushed on status field 1 and not yet popped (the toolkit's stack refuses a pop too
    // many).
    int m_statusPushCount;
    wxSize m_editorsClientSize;
    // The window's size beyond its client area (menu bar, status bar, decorations) at the last fit.
    wxSize m_fittedWindowExtras;
    // The window was fitted again once the window manager's decorations were known.
    bool m_decorationsFitted;
    // The smallest client area the content panel can be laid out in.
    wxSize m_contentMinimumClientSize;
    // When the window was first shown, on PGetMonotonicMs (the window manager's placement follows);
    // 0 until then.
    uint64_t m_shownAtMs;
    wxWeakRef<FirmwareProgressDialog> m_progressDialog;
    int m_waitDepth;
    // The close question is open: a second close request meanwhile is refused.
    bool m_askingToClose;
    // The page's dialogs were ended while the close question was open (the page went).
    bool m_closeQuestionEnded;
    // The user closed the window during an upgrade (and did not answer No to cancelling it): the
    // window closes when the upgrade has stopped.
    bool m_closeAfterUpgrade;
    // That close came while the progress dialog's own Cancel question was open: its answer No
    // forgets it.
    bool m_closeUnderProgressQuestion;
    // The window's input refused and the busy cursor shown while the upgrade's progress shows.
    std::unique_ptr<FrameInputBlock> m_progressInputBlock;
    // What PlaceFocus gives the focus to: the page's first control once a page was shown anew, else
    // the control remembered when a dialog or wait began (when it can still take it).
    bool m_focusToFirst;
    wxWeakRef<wxWindow> m_focusWanted;
    std::unique_ptr<PageDialogTracker> m_pageDialogs;
    // Runs every action of the page in a scope of m_pageDialogs: in one place, so that no handler
    // can forget it, nor run before it.
    std::unique_ptr<PageActionFilter> m_pageActions;
};

// Installs, once per process, the hook that tells the main window of every modal dialog shown over
// it, so that it places its keyboard focus when the dialog ends (see OrvaneFrame::PlaceFocus).
void InstallFocusAfterModalHook();

// A Yes/No question (translated whole, one message) captioned "Confirm", No being the default (each
// one discards or erases); true for Yes.
bool Confirm(wxWindow* parent, const wxString& question);
