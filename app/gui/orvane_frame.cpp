#include "app/gui/orvane_frame.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/htmllbox.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/core/app_log.h"
#include "app/core/worker.h"
#include "app/gui/about_dialog.h"
#include "app/gui/embedded_images.h"
#include "app/gui/file_dialogs.h"
#include "app/gui/firmware_progress_dialog.h"
#include "app/gui/frame_navigation.h"
#include "app/gui/gesture_guard.h"
#include "app/gui/page_list_accessible.h"
#include "app/gui/string_bridge.h"
#include "graphics/pgbutton.h"
#include "runtime/pfilecrypto.h"

wxIMPLEMENT_CLASS(OrvaneFrame, wxFrame);

bool Confirm(wxWindow* parent, const wxString& question) {
    return wxMessageBox(question, _("Confirm"), wxYES_NO | wxNO_DEFAULT | wxCENTRE | wxICON_EXCLAMATION,
                        parent) == wxYES;
}

namespace {

// The content panel holds the hidden editor panels' controls. The toolkit's scroll shifts the
// allocation of every child, hidden ones too, and GTK refuses that with a critical for each: here a
// scroll (wheel, scroll bar, keys, a shown child taking the focus) places the shown children at the
// new position through the sizer instead.
class ContentPanel : public wxScrolledWindow {
public:
    ContentPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                 const wxString& name)
        : wxScrolledWindow(parent, id, pos, size, style, name) {}

    void ScrollWindow(int dx, int dy, const wxRect* rect = nullptr) override {
        wxSizer* sizer = GetSizer();
        if (!sizer) return wxScrolledWindow::ScrollWindow(dx, dy, rect);
        // The scroll bars already hold the new position.
        int unitX = 0, unitY = 0;
        GetScrollPixelsPerUnit(&unitX, &unitY);
        const wxSize virtualSize = GetVirtualSize();
        sizer->SetDimension(wxPoint(-GetScrollPos(wxHORIZONTAL) * unitX, -GetScrollPos(wxVERTICAL) * unitY),
                            virtualSize);
        Refresh();
    }

protected:
    // Keyboard users on a small screen reach the controls below the fold.
    bool ShouldScrollToChildOnFocus(wxWindow* child) override { return child && child->IsShownOnScreen(); }
};

} // namespace

// What a wait on the worker or the firmware upgrade refuses: the window's content and every menu
// but File, whose Exit stays, as does the close box (a disabled frame would ignore its close box),
// so the user can always quit. The busy cursor shows; painting goes on. Undone at the end unless
// the window is gone by then.
class FrameInputBlock {
public:
    explicit FrameInputBlock(OrvaneFrame& frame) : frame_(&frame), panel_(frame.m_contentPanel) {
        wxBeginBusyCursor();
        if (panel_ && panel_->IsThisEnabled()) {
            // The wait's end gives the focus back (OrvaneFrame::PlaceFocus).
            frame.RememberFocus();
            panel_->Disable();
            panelDisabled_ = true;
        }
        // What started the wait has acted.
        SpendGestures();
        if (wxMenuBar* bar = frame.GetMenuBar()) {
            for (size_t i = 1; i < bar->GetMenuCount(); ++i)
                if (bar->IsEnabledTop(i)) {
                    bar->EnableTop(i, false);
                    menusDisabled_.push_back(i);
                }
        }
    }
    ~FrameInputBlock() {
        if (OrvaneFrame* frame = frame_.get()) {
            if (panelDisabled_ && panel_) panel_->Enable();
            if (wxMenuBar* bar = frame->GetMenuBar())
                for (size_t i : menusDisabled_)
                    if (i < bar->GetMenuCount()) bar->EnableTop(i, true);
        }
        wxEndBusyCursor();
        // A key pressed during the wait reached nothing, and held on, its repeats reach nothing now.
        // The device ended it: a click meanwhile acted on nothing.
        SpendHeldKeys();
    }
    FrameInputBlock(const FrameInputBlock&) = delete;
    FrameInputBlock& operator=(const FrameInputBlock&) = delete;

private:
    wxWeakRef<OrvaneFrame> frame_;
    wxWeakRef<wxWindow> panel_;
    bool panelDisabled_ = false;
    std::vector<size_t> menusDisabled_;
};

// Every route of the frame except those connected in CreateControls: the destroy event, the row
// activation's timer and the list's size event, which the destructor removes or stops again, and
// the show event (which does nothing once the window is closing).
// clang-format off
wxBEGIN_EVENT_TABLE(OrvaneFrame, wxFrame)
    EVT_CLOSE(OrvaneFrame::OnClosing)
    EVT_SIZE(OrvaneFrame::OnSize)
    EVT_ERASE_BACKGROUND(OrvaneFrame::OnEraseBackground)
    EVT_MENU(ID_MENU_EXIT, OrvaneFrame::OnExit)
    EVT_LISTBOX_DCLICK(ID_PAGE_LIST, OrvaneFrame::OnListActivated)
    EVT_BUTTON(ID_BACK_BUTTON, OrvaneFrame::OnBack)
    EVT_TEXT(ID_PAGE_TEXT, OrvaneFrame::OnPageModified)
    EVT_BUTTON(ID_TEXT_SAVE, OrvaneFrame::OnTextSave)
    EVT_UPDATE_UI(ID_TEXT_SAVE, OrvaneFrame::OnUpdatePageSave)
    EVT_BUTTON(ID_TEXT_CANCEL, OrvaneFrame::OnTextCancel)
    EVT_BUTTON(ID_TEXT_RESET, OrvaneFrame::OnTextReset)
    EVT_BUTTON(ID_TEXT_LOOKUP_PID, OrvaneFrame::OnLookupPid)
    EVT_CHOICE(ID_LINE1_RIGHT_CHOICE, OrvaneFrame::OnPageModified)
    EVT_CHOICE(ID_LINE2_LEFT_CHOICE, OrvaneFrame::OnPageModified)
    EVT_CHOICE(ID_LINE1_LEFT_CHOICE, OrvaneFrame::OnPageModified)
    EVT_CHOICE(ID_LINE2_RIGHT_CHOICE, OrvaneFrame::OnPageModified)
    EVT_MENU(ID_MENU_ENABLE_DEBUGGING, OrvaneFrame::OnEnableDebugging)
    EVT_UPDATE_UI(ID_MENU_ENABLE_DEBUGGING, OrvaneFrame::OnUpdateEnableDebugging)
    EVT_MENU(ID_MENU_SAVE_TECHLOG, OrvaneFrame::OnSaveTechlog)
    EVT_BUTTON(ID_ALARM_SAVE, OrvaneFrame::OnAlarmSave)
    EVT_UPDATE_UI(ID_ALARM_SAVE, OrvaneFrame::OnUpdateAlarmSave)
    EVT_BUTTON(ID_ALARM_CANCEL, OrvaneFrame::OnAlarmCancel)
    EVT_BUTTON(ID_SIMPLE_SAVE, OrvaneFrame::OnSimpleSave)
    EVT_UPDATE_UI(ID_SIMPLE_SAVE, OrvaneFrame::OnUpdatePageSave)
    EVT_BUTTON(ID_SIMPLE_CANCEL, OrvaneFrame::OnSimpleCancel)
    EVT_BUTTON(ID_SIMPLE_RESET, OrvaneFrame::OnSimpleReset)
    EVT_CHECKBOX(ID_ALARM_ENABLED, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_ENABLED, OrvaneFrame::OnUpdatePassThrough)
    EVT_CHECKBOX(ID_ALARM_MASK_HUD, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_MASK_HUD, OrvaneFrame::OnUpdateAlarmControls)
    EVT_CHECKBOX(ID_ALARM_MASK_DIC, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_MASK_DIC, OrvaneFrame::OnUpdateAlarmControls)
    EVT_CHECKBOX(ID_ALARM_MASK_RADIO, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_MASK_RADIO, OrvaneFrame::OnUpdateAlarmControls)
    EVT_CHECKBOX(ID_ALARM_AUDIBLE, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_AUDIBLE, OrvaneFrame::OnUpdateAlarmControls)
    EVT_CHECKBOX(ID_ALARM_CONTINUOUS, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_CONTINUOUS, OrvaneFrame::OnUpdateAlarmControls)
    EVT_COMMAND(ID_ALARM_DURATION, wxEVT_SPINCTRL, OrvaneFrame::OnAlarmModified)
    EVT_TEXT(ID_ALARM_DURATION, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_DURATION, OrvaneFrame::OnUpdateAlarmDuration)
    EVT_CHOICE(ID_ALARM_BEEP_TYPE, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_BEEP_TYPE, OrvaneFrame::OnUpdateAlarmBeepType)
    EVT_MENU(ID_MENU_FIRMWARE_UPGRADE, OrvaneFrame::OnFirmwareUpgrade)
    EVT_BUTTON(ID_ALARM_CLEAR, OrvaneFrame::OnAlarmClear)
    EVT_BUTTON(ID_ALARM_LOOKUP_PID, OrvaneFrame::OnAlarmLookupPid)
    EVT_TEXT(ID_ALARM_WARNING_TEXT, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_WARNING_TEXT, OrvaneFrame::OnUpdateAlarmControls)
    EVT_TEXT(ID_ALARM_CONDITION, OrvaneFrame::OnAlarmModified)
    EVT_UPDATE_UI(ID_ALARM_CONDITION, OrvaneFrame::OnUpdateAlarmControls)
    EVT_TEXT(ID_CALCPID_ACRONYM, OrvaneFrame::OnCalcPidModified)
    EVT_COMMAND(ID_CALCPID_PRECISION, wxEVT_SPINCTRL, OrvaneFrame::OnCalcPidModified)
    EVT_TEXT(ID_CALCPID_PRECISION, OrvaneFrame::OnCalcPidModified)
    EVT_TEXT(ID_CALCPID_NAME, OrvaneFrame::OnCalcPidModified)
    EVT_TEXT(ID_CALCPID_UNITS, OrvaneFrame::OnCalcPidModified)
    EVT_TEXT(ID_CALCPID_EXPRESSION, OrvaneFrame::OnCalcPidModified)
    EVT_BUTTON(ID_CALCPID_SAVE, OrvaneFrame::OnCalcPidSave)
    EVT_UPDATE_UI(ID_CALCPID_SAVE, OrvaneFrame::OnUpdateCalcPidSave)
    EVT_BUTTON(ID_CALCPID_CANCEL, OrvaneFrame::OnCalcPidCancel)
    EVT_BUTTON(ID_CALCPID_CLEAR, OrvaneFrame::OnCalcPidClear)
    EVT_BUTTON(ID_CALCPID_LOOKUP_PID, OrvaneFrame::OnCalcPidLookupPid)
    EVT_BUTTON(ID_DISCONNECT_BUTTON, OrvaneFrame::OnDisconnect)
    EVT_MENU(ID_MENU_ABOUT, OrvaneFrame::OnAbout)
    EVT_MENU(ID_MENU_REFORMAT, OrvaneFrame::OnReformatDataStorageArea)
    EVT_UPDATE_UI(ID_MENU_REFORMAT, OrvaneFrame::OnUpdateReformatDataStorageArea)
wxEND_EVENT_TABLE()
    // clang-format on

    OrvaneFrame::OrvaneFrame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

OrvaneFrame::~OrvaneFrame() {
    // The destroy event reaches the toolkit after this object is gone: nothing of it may run then.
    m_closing = true;
    if (GtkWidget* widget = static_cast<GtkWidget*>(GetHandle()))
        g_signal_handlers_disconnect_by_data(widget, this);
    Unbind(wxEVT_DESTROY, &OrvaneFrame::OnDestroy, this, ID_ORVANEFRAME);
    m_activationTimer.Stop();
    m_pageActions.reset();
    if (m_list) m_list->Unbind(wxEVT_SIZE, &OrvaneFrame::OnListSize, this, ID_PAGE_LIST);
    EndProgress();
}

void OrvaneFrame::Init() {
    m_statusBar = nullptr;
    m_headerBitmap = nullptr;
    m_navigationTitle = nullptr;
    m_contentPanel = nullptr;
    m_backButton = nullptr;
    m_pageSizer = nullptr;
    m_description = nullptr;
    m_secondaryDescription = nullptr;
    m_list = nullptr;
    m_textEditorSizer = nullptr;
    m_pageText = nullptr;
    m_simpleEditorSizer = nullptr;
    m_simpleLine1Sizer = nullptr;
    m_line1LeftChoice = nullptr;
    m_line1RightChoice = nullptr;
    m_simpleLine2Sizer = nullptr;
    m_line2LeftChoice = nullptr;
    m_line2RightChoice = nullptr;
    m_alarmEditorSizer = nullptr;
    m_alarmEnabled = nullptr;
    m_alarmMaskHud = nullptr;
    m_alarmMaskDic = nullptr;
    m_alarmMaskRadio = nullptr;
    m_alarmAudible = nullptr;
    m_alarmContinuous = nullptr;
    m_alarmDuration = nullptr;
    m_alarmBeepType = nullptr;
    m_alarmWarningText = nullptr;
    m_alarmCondition = nullptr;
    m_calcPidEditorSizer = nullptr;
    m_calcPidName = nullptr;
    m_calcPidUnits = nullptr;
    m_calcPidAcronym = nullptr;
    m_calcPidPrecision = nullptr;
    m_calcPidExpression = nullptr;
    m_disconnectButton = nullptr;
    m_pageType = PageType::NotConnected;
    m_profile = 0;
    m_display = 0;
    m_page = 0;
    m_pageModified = false;
    m_alarm = 0;
    m_alarmModified = false;
    m_calcPid = 0;
    m_calcPidModified = false;
    m_closing = false;
    m_backgroundColour = wxColour();
    m_themeQueued = false;
    m_statusPushCount = 0;
    m_closeAfterUpgrade = false;
    m_closeUnderProgressQuestion = false;
    m_editorsClientSize = wxSize(0, 0);
    m_fittedWindowExtras = wxSize(0, 0);
    m_decorationsFitted = false;
    m_contentMinimumClientSize = wxSize(0, 0);
    m_shownAtMs = 0;
    m_activationQueued = false;
    m_activationPage = PageType::NotConnected;
    m_activationValue = 0;
    m_waitDepth = 0;
    m_askingToClose = false;
    m_focusToFirst = true;
    m_closeQuestionEnded = false;
}

bool OrvaneFrame::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style) {
    wxFrame::Create(parent, id, caption, pos, size, style, "frame");
    m_pageDialogs = std::make_unique<PageDialogTracker>();
    m_pageActions = std::make_unique<PageActionFilter>(
        m_pageDialogs.get(), [this](const wxEvent& event) { return PageActionHandler(event); });
    CreateControls();
    FitToTallestEditor();
    // Linux has no icon resources: every size of the embedded icon goes to the window manager.
    const wxIconBundle icons = LoadEmbeddedIconBundle(EmbeddedIconName);
    if (!icons.IsEmpty()) SetIcons(icons);
    FitToDisplay();

    m_backgroundColour = ThemeWindowBackground();
    SetButtonImages(m_backButton, 100, 50, _("Back"));
    SetButtonImages(m_disconnectButton, 120, 50, _("Disconnect"));
    ApplyBackgroundColour();
    // The window's colour is set, not the theme's own: it must follow a theme changed while the
    // program runs (its name or its dark variant), or the theme's new text colour would stand on
    // the old background. GTK restyles the window on any such change.
    if (GtkWidget* widget = static_cast<GtkWidget*>(GetHandle()))
        g_signal_connect(widget, "style-updated", G_CALLBACK(&OrvaneFrame::OnStyleUpdated), this);

    ShowPage(PageType::NotConnected);
    return true;
}

void OrvaneFrame::ApplyBackgroundColour() {
    for (wxWindow* window : std::initializer_list<wxWindow*>{this, m_contentPanel, m_headerBitmap, m_list,
                                                             m_backButton, m_disconnectButton})
        window->SetBackgroundColour(m_backgroundColour);
    Refresh();
}

void OrvaneFrame::OnStyleUpdated(GtkWidget*, void* data) {
    OrvaneFrame* frame = static_cast<OrvaneFrame*>(data);
    // Applying the colour restyles the window again, and the toolkit's colours are read once the
    // restyle is over: one pass later, once.
    if (frame->m_closing || frame->m_themeQueued) return;
    frame->m_themeQueued = true;
    frame->CallAfter([frame] {
        frame->m_themeQueued = false;
        const wxColour colour = ThemeWindowBackground();
        if (frame->m_closing || colour == frame->m_backgroundColour) return;
        frame->m_backgroundColour = colour;
        frame->ApplyBackgroundColour();
    });
}

void OrvaneFrame::SetButtonImages(wxBitmapButton* button, int width, int height, const wxString& label) {
    // Drawn at the screen's scale factor: a 1x bitmap scaled up looks soft beside sharp text.
    const double scale = std::max(1.0, GetContentScaleFactor());
    const int pixelWidth = static_cast<int>(std::lround(width * scale));
    const int pixelHeight = static_cast<int>(std::lround(height * scale));
    PGImage normal;
    PGImage pressed;
    PGRenderButtonImage(pixelWidth, pixelHeight, FromWx(label), normal, 0, PGButtonStyleGrey);
    PGRenderButtonImage(pixelWidth, pixelHeight, FromWx(label), pressed, PGButtonPressed, PGButtonStyleGrey);
    button->SetBitmap(wxBitmap(normal.ToWxImage(), wxBITMAP_SCREEN_DEPTH, scale));
    button->SetBitmapPressed(wxBitmap(pressed.ToWxImage(), wxBITMAP_SCREEN_DEPTH, scale));
    button->SetBackgroundColour(m_backgroundColour);
    SetAccessibleName(button, label); // the image shows the label; a screen reader would say "button"
}

void OrvaneFrame::CreateControls() {
    // Menus.
    wxMenuBar* menuBar = new wxMenuBar;
    wxMenu* fileMenu = new wxMenu;
    fileMenu->Append(ID_MENU_EXIT, _("E&xit\tAlt+F4"), _("Exits the Orvane application"), wxITEM_NORMAL);
    menuBar->Append(fileMenu, _("&File"));
    wxMenu* toolsMenu = new wxMenu;
    toolsMenu->Append(ID_MENU_FIRMWARE_UPGRADE, _("&Firmware Upgrade"), wxEmptyString, wxITEM_NORMAL);
    toolsMenu->AppendSeparator();
    toolsMenu->Append(ID_MENU_REFORMAT, _("&Reformat Data Storage Area"), wxEmptyString, wxITEM_NORMAL);
    menuBar->Append(toolsMenu, _("&Tools"));
    wxMenu* debugMenu = new wxMenu;
    debugMenu->Append(ID_MENU_ENABLE_DEBUGGING, _("&Enable Debugging"), wxEmptyString, wxITEM_CHECK);
    debugMenu->Append(ID_MENU_SAVE_TECHLOG, _("&Save Techlog"), wxEmptyString, wxITEM_NORMAL);
    menuBar->Append(debugMenu, _("&Debug"));
    wxMenu* helpMenu = new wxMenu;
    helpMenu->Append(ID_MENU_ABOUT, _("&About..."), wxEmptyString, wxITEM_NORMAL);
    menuBar->Append(helpMenu, _("&Help"));
    SetMenuBar(menuBar);

    // Status bar: menu help, status stack, firmware version, block statistics.
    m_statusBar =
        new wxStatusBar(this, ID_STATUSBAR, wxST_SIZEGRIP | wxNO_BORDER | wxSTB_ELLIPSIZE_END, "statusBar");
    m_statusBar->SetFieldsCount(4);
    SetStatusBar(m_statusBar);
    FitStatusFields();

    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer);

    // Header: the logo centred between two stretch spacers, the navigation title below it.
    wxBoxSizer* header = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(header, 0, wxEXPAND, 5);
    wxBoxSizer* logoRow = new wxBoxSizer(wxHORIZONTAL);
    header->Add(logoRow, 1, wxEXPAND, 5);
    logoRow->Add(0, 5, 1, wxALIGN_CENTER_VERTICAL, 5);
    m_headerBitmap = new wxStaticBitmap(
        this, wxID_STATIC, LoadEmbeddedBitmapForScale(EmbeddedSmallLogoName, GetContentScaleFactor()),
        wxDefaultPosition, wxSize(200, 68), 0, "staticBitmap");
    logoRow->Add(m_headerBitmap, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    logoRow->Add(0, 5, 1, wxALIGN_CENTER_VERTICAL, 5);
    m_navigationTitle = new wxStaticText(this, wxID_STATIC, _("Navigation Title"), wxDefaultPosition,
                                         wxDefaultSize, 0, "staticText");
    const wxFont normal = *wxNORMAL_FONT;
    m_navigationTitle->SetFont(wxFont(normal.GetPointSize(), normal.GetFamily(), normal.GetStyle(),
                                      wxFONTWEIGHT_BOLD, normal.GetUnderlined(), normal.GetFaceName()));
    header->Add(m_navigationTitle, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // Content panel with three columns.
    m_contentPanel = new ContentPanel(this, ID_CONTENT_PANEL, wxDefaultPosition, wxSize(100, 100),
                                      wxHSCROLL | wxVSCROLL, "panel");
    frameSizer->Add(m_contentPanel, 1, wxEXPAND, 5);
    m_contentPanel->SetScrollbars(20, 20, 0, 0);
    wxBoxSizer* panelSizer = new wxBoxSizer(wxHORIZONTAL);
    m_contentPanel->SetSizer(panelSizer);

    wxBoxSizer* left = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(left, 2, wxEXPAND | wxALL, 5);
    m_backButton = new wxBitmapButton(m_contentPanel, ID_BACK_BUTTON, wxNullBitmap, wxDefaultPosition,
                                      wxSize(100, 50), wxNO_BORDER, wxDefaultValidator, "button");
    left->Add(m_backButton, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    left->Add(5, 5, 1, wxEXPAND | wxALL, 5);

    m_pageSizer = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(m_pageSizer, 5, wxEXPAND, 5);
    m_description = new wxStaticText(m_contentPanel, wxID_STATIC, _("Description"), wxDefaultPosition,
                                     wxDefaultSize, wxALIGN_CENTRE | wxST_NO_AUTORESIZE, "staticText");
    m_pageSizer->Add(m_description, 0, wxEXPAND | wxTOP | wxBOTTOM, 10);
    m_secondaryDescription =
        new wxStaticText(m_contentPanel, wxID_STATIC, _("Secondary Description"), wxDefaultPosition,
                         wxDefaultSize, wxALIGN_CENTRE | wxST_NO_AUTORESIZE, "staticText");
    m_pageSizer->Add(m_secondaryDescription, 0, wxEXPAND | wxBOTTOM, 10);
    m_list = CreatePageList(m_contentPanel, ID_PAGE_LIST);
    m_pageSizer->Add(m_list, 1, wxEXPAND, 5);
    CreateTextEditorPanel();
    CreateSimpleEditorPanel();
    CreateAlarmEditorPanel();
    CreateCalcPidEditorPanel();

    wxBoxSizer* right = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(right, 2, wxEXPAND | wxALL, 5);
    m_disconnectButton =
        new wxBitmapButton(m_contentPanel, ID_DISCONNECT_BUTTON, wxNullBitmap, wxDefaultPosition,
                           wxSize(120, 50), wxNO_BORDER, wxDefaultValidator, "button");
    right->Add(m_disconnectButton, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    right->Add(5, 5, 2, wxEXPAND | wxALL, 5);

    m_contentPanel->FitInside();
    m_contentMinimumClientSize =
        wxSize(OrvaneContentMinimumWidth, header->CalcMin().GetHeight() + OrvaneContentMinimumHeight);
    SetMinClientSize(m_contentMinimumClientSize);

    Bind(wxEVT_DESTROY, &OrvaneFrame::OnDestroy, this, ID_ORVANEFRAME);
    Bind(wxEVT_SHOW, &OrvaneFrame::OnShown, this);
    Bind(wxEVT_MOVE, &OrvaneFrame::OnPlaced, this);
    Bind(wxEVT_SIZE, &OrvaneFrame::OnPlaced, this);
    m_activationTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &OrvaneFrame::OnActivationTimer, this, m_activationTimer.GetId());
    m_list->Bind(wxEVT_SIZE, &OrvaneFrame::OnListSize, this, ID_PAGE_LIST);
    Bind(wxEVT_IDLE, &OrvaneFrame::OnIdleFocus, this);
}

// ---- Frame-level commands ------------------------------------------------------------------------

void OrvaneFrame::OnExit(wxCommandEvent&) {
    Close(false);
}

void OrvaneFrame::OnClosing(wxCloseEvent& event) {
    // During an upgrade the close box, Alt+F4 and File > Exit close the window once the upgrade has
    // stopped (its end task); while it can still be cancelled they first ask what the progress
    // dialog's Cancel asks, and No keeps the upgrade and the window. A close while the progress
    // dialog's own Cancel question is open waits for that question's answer in the same way (its No
    // keeps the window). A second close meanwhile closes at once.
    FirmwareProgressDialog* progress = m_progressDialog.get();
    if (!m_closing && event.CanVeto() && progress) {
        if (progress->IsAsking()) {
            // Under the close's own question the close is remembered already.
            if (!m_closeAfterUpgrade) {
                m_closeAfterUpgrade = true;
                m_closeUnderProgressQuestion = true;
            }
            event.Veto();
            return;
        }
        if (!m_closeAfterUpgrade) {
            // Set before asking: an end that comes while the question is open closes the window.
            m_closeAfterUpgrade = true;
            if (progress->CanCancel()) {
                wxWeakRef<OrvaneFrame> self(this);
                const FirmwareProgressDialog::Answer answer = progress->AskToCancel();
                if (!self) return;
                if (answer == FirmwareProgressDialog::Answer::No) {
                    m_closeAfterUpgrade = false;
                    event.Veto();
                    return;
                }
            }
            // Closing once the upgrade has stopped, unless it stopped under the question (then the end
            // marked the window closing and it closes now).
            if (!m_closing) {
                event.Veto();
                return;
            }
        }
    }
    if (!m_closing && event.CanVeto() && (m_askingToClose || HasUnsavedChanges())) {
        if (m_askingToClose) {
            event.Veto();
            return;
        }
        wxWeakRef<OrvaneFrame> self(this);
        m_askingToClose = true;
        m_closeQuestionEnded = false;
        // The question is about the page's changes: it ends (as No) with the page.
        const PageDialogTracker::Scope onPage(m_pageDialogs.get());
        const bool yes = Confirm(this, _("Are you sure that you want to exit?\n\nWarning: you will lose any "
                                         "modifications you have made on this page."));
        if (!self) return;
        m_askingToClose = false;
        // Ended because the page went (a lost connection, whose alert has been shown by now): the
        // changes it asked about are gone with the page, and the user's close goes on.
        if (!yes && !m_closeQuestionEnded) {
            event.Veto();
            return;
        }
    }
    m_closing = true;
    event.Skip();
}

void OrvaneFrame::OnProgressQuestionReturned(FirmwareProgressDialog::Answer answer) {
    if (!m_closeUnderProgressQuestion) return;
    m_closeUnderProgressQuestion = false;
    if (answer == FirmwareProgressDialog::Answer::No) {
        m_closeAfterUpgrade = false;
        return;
    }
    // Yes stops the upgrade, and its end closes the window; so does the end after 100%. An upgrade
    // that ended under the question marked the window closing: it closes now.
    if (!m_progressDialog && !IsBeingDeleted()) Close(true);
}

void OrvaneFrame::OnDestroy(wxWindowDestroyEvent& event) {
    // Only the frame's own destruction; the children's destroy events pass by.
    if (event.GetEventObject() == this) m_closing = true;
    event.Skip();
}

void OrvaneFrame::OnSize(wxSizeEvent& event) {
    event.Skip();
    Refresh(true);
}

void OrvaneFrame::OnEraseBackground(wxEraseEvent& event) {
    event.Skip();
}

void OrvaneFrame::OnUpdatePassThrough(wxUpdateUIEvent& event) {
    event.Skip();
}

void OrvaneFrame::OnEnableDebugging(wxCommandEvent&) {
    SetDebugEnabled(!IsDebugEnabled());
}

void OrvaneFrame::OnUpdateEnableDebugging(wxUpdateUIEvent& event) {
    event.Check(IsDebugEnabled());
}

void OrvaneFrame::OnSaveTechlog(wxCommandEvent&) {
    const wxString path = AskSaveFilePath(this, _("Save Techlog"), _("Techlog Files (*.tr)"), "tr");
    if (path.empty() || m_closing) return;
    SaveTechlogTo(path);
}

bool OrvaneFrame::SaveTechlogTo(const wxString& path) {
    const PWideString widePath = FromWx(path);
    AppDebugLog(PWideString::FromFormat(u"Saving techlog: %s\n", widePath.GetBuffer()));
    const PNarrowString techlog = GetTechlog();
    const int result =
        PBufferSaveToFile(widePath.GetBuffer(), techlog.GetBuffer(), techlog.GetLength(), 103, nullptr);
    if (result == 0) return true;
    AppDebugLog(
        PWideString::FromFormat(u"Saving techlog to %s failed (error %d).", widePath.GetBuffer(), result));
    wxMessageBox(wxString::Format(_("The techlog could not be saved to %s."), path), _("Error"),
                 wxOK | wxCENTRE | wxICON_ERROR, this);
    return false;
}

void OrvaneFrame::OnFirmwareUpgrade(wxCommandEvent&) {
    // The upgrade closes the connection, which takes the editor and its changes away: asked first,
    // as the window's close does. The file is checked before the connection is touched, so a file
    // that is refused leaves the page as it is.
    if (HasUnsavedChanges()) {
        const PageType page = m_pageType;
        wxWeakRef<OrvaneFrame> self(this);
        bool yes;
        {
            const PageDialogTracker::Scope onPage(m_pageDialogs.get());
            yes = Confirm(this, _("Are you sure that you want to upgrade the firmware?\n\nThe upgrade "
                                  "disconnects the device.\n\nWarning: you will lose any modifications you "
                                  "have made on this page."));
        }
        if (!self || m_closing || !yes || m_pageType != page) return;
    }
    const wxString path = AskOpenFilePath(this, _("Open Firmware File"), _("Firmware Files (*.ehx)"), "ehx");
    if (path.empty() || m_closing) return;
    PVariantArray arguments;
    arguments.Append(PVariant(FromWx(path)));
    PostUserWorkerTask(WorkerTaskFirmwareUpgrade, arguments);
}

void OrvaneFrame::OnReformatDataStorageArea(wxCommandEvent&) {
    const int answer = wxMessageBox(
        _("WARNING: You are about to reformat the data storage area of this device!\n\nThis will erase all "
          "user data and do a factory reset.\n\nYou will lose *ALL* data stored on this device!\n\nDo you "
          "want to continue?"),
        _("Warning"), wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION | wxCENTRE, this);
    if (answer != wxYES || m_closing) return;
    PostUserWorkerTask(WorkerTaskReformatDataStorageArea, PVariantArray());
    WaitForWorkerTask(WorkerTaskReformatDataStorageArea);
}

namespace {

// Between slices of the main run loop: let the toolkit repaint and handle what is queued.
void DispatchToolkitEvents(void*) {
    if (!wxTheApp) return;
    for (int i = 0; i < 1000 && wxTheApp->Pending(); ++i)
        wxTheApp->Dispatch();
}

// The wait goes on while its window is there and not closing.
bool FrameStillWaiting(void* context) {
    const OrvaneFrame* frame = static_cast<wxWeakRef<OrvaneFrame>*>(context)->get();
    return frame && !frame->IsClosing();
}

void DispatchWhileWaiting(void*) {
    DispatchToolkitEvents(nullptr);
}

} // namespace

void OrvaneFrame::WaitForWorkerTask(const PWChar* taskName) {
    PRunLoop* mainLoop = GetMainRunLoop();
    if (!mainLoop || m_closing) return;
    wxWeakRef<OrvaneFrame> self(this);
    {
        FrameInputBlock block(*this);
        ++m_waitDepth;
        // A close asked for meanwhile ends the wait: the reads still queued are dropped when the
        // worker stops at exit.
        WaitForWorker(mainLoop, taskName, &DispatchWhileWaiting, &self, &FrameStillWaiting);
        if (self) --m_waitDepth;
    }
    // The toolkit may now sleep until the next input: ask for idle time, where a close asked for
    // during the wait completes, and bring the controls up to date at once (the menus get no
    // update from idle time on GTK).
    wxWakeUpIdle();
    if (!self || m_closing) return;
    UpdateWindowUI(wxUPDATE_UI_RECURSE);
    PlaceFocus();
}

void OrvaneFrame::OnUpdateReformatDataStorageArea(wxUpdateUIEvent& event) {
    event.Enable(IsDeviceConnected());
}

bool OrvaneFrame::PostUserWorkerTask(const PWChar* name, const PVariantArray& arguments) {
    m_deviceWorkCause = CurrentGesture();
    return PostWorkerTask(name, arguments);
}

void OrvaneFrame::OnDisconnect(wxCommandEvent&) {
    // One disconnect at a time: a second click before the page changed asks for nothing more.
    if (IsWorkerTaskPending(WorkerTaskDisconnectFromDevice, PRunLoopPendingAll)) return;
    PostUserWorkerTask(WorkerTaskDisconnectFromDevice, PVariantArray());
}

void OrvaneFrame::OnAbout(wxCommandEvent&) {
    AboutDialog dialog(this, ID_ABOUT_DIALOG, _("About"), wxDefaultPosition, wxSize(400, 300),
                       wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    dialog.ShowModal();
}

// ---- What the main-thread tasks show -------------------------------------------------------------

void OrvaneFrame::RefreshStatusBar() {
    m_statusBar->Refresh(true);
    m_statusBar->Update();
}

void OrvaneFrame::PushStatus(const PWideString& text) {
    if (m_closing) return;
    m_statusBar->PushStatusText(ToWx(text), MainStatusFieldStack);
    ++m_statusPushCount;
    RefreshStatusBar();
}

void OrvaneFrame::PopStatus() {
    if (m_closing || m_statusPushCount == 0) return;
    m_statusBar->PopStatusText(MainStatusFieldStack);
    --m_statusPushCount;
    RefreshStatusBar();
}

void OrvaneFrame::SetStatusField(int field, const PWideString& text) {
    if (m_closing || field < 0 || field >= m_statusBar->GetFieldsCount()) return;
    m_statusBar->SetStatusText(ToWx(text), field);
    FitStatusFields();
}

void OrvaneFrame::FitStatusFields() {
    // The menu help field and the status text share what the two fixed fields leave, the status
    // text twice as much; both are cut with an ellipsis when they must be.
    const auto fitted = [this](int field) {
        const wxString text = m_statusBar->GetStatusText(field);
        // The field's margins on both sides and a little air; an empty field keeps its margins
        // (a narrower one makes the drawing code pass invalid rectangles).
        int width = 2 * m_statusBar->GetBorderX() + 8;
        if (!text.empty()) width += m_statusBar->GetTextExtent(text).GetWidth();
        // The last field shares its room with the size grip, which is as wide as the bar is high.
        if (field == m_statusBar->GetFieldsCount() - 1)
            width += std::max(20, m_statusBar->GetClientSize().GetHeight());
        return width;
    };
    const int widths[4] = {-1, -2, fitted(MainStatusFieldFirmware), fitted(MainStatusFieldBlocks)};
    m_statusBar->SetStatusWidths(4, widths);
}

void OrvaneFrame::FitToDisplay() {
    const wxRect area = wxDisplay(this).GetClientArea();
    wxSize size = GetSize();
    if (!area.IsEmpty()) size.DecTo(area.GetSize());
    size.IncTo(GetMinSize());
    // Through the client size, as the last size set before the window shows: wx shows a window
    // whose size was last set with SetSize only once the window manager has told it the frame's
    // extents, after realizing it at a 2x1 placeholder size, and under openbox GTK then lays the
    // window out at that size first: the menu bar in 2 pixels, a critical at every start. The
    // decorations come on top now; the fit after showing takes them into account (OnPlaced).
    SetClientSize(WindowToClientSize(size));
    if (area.IsEmpty()) {
        Centre(wxBOTH);
        return;
    }
    size = GetSize();
    // Centred on the work area; a window larger than it keeps its top left corner (and so the
    // menus) on the screen.
    const int x = area.GetX() + std::max(0, (area.GetWidth() - size.GetWidth()) / 2);
    const int y = area.GetY() + std::max(0, (area.GetHeight() - size.GetHeight()) / 2);
    Move(x, y);
}

void OrvaneFrame::ShowAlert(UserAlertKind kind, const PWideString& caption, const PWideString& message) {
    if (m_closing) return;
    long style = wxOK | wxCENTRE | wxICON_INFORMATION;
    if (kind == UserAlertKindWarning) style = wxOK | wxCENTRE | wxICON_EXCLAMATION;
    if (kind == UserAlertKindError) style = wxOK | wxCENTRE | wxICON_ERROR;
    // The device's word, not a question of the page (it may come while one is open).
    const PageDialogTracker::Outside notOfThePage(m_pageDialogs.get());
    wxMessageBox(ToWx(message), ToWx(caption), style, this);
}

void OrvaneFrame::StartProgress(const PWideString& message, int maximum) {
    if (m_closing) return;
    EndProgress();
    // The window stays enabled, so that its close box still answers (a disabled GTK window ignores
    // it); its content and menus but File take no input meanwhile.
    m_progressInputBlock.reset(new FrameInputBlock(*this));
    m_progressDialog = new FirmwareProgressDialog(ToWx(message), maximum, this);
    SpendGestures();
    m_closeUnderProgressQuestion = false;
    // File > Exit stays a close under the Cancel question, as the close box does.
    m_progressDialog->SetParentCloseItem(ID_MENU_EXIT);
    m_progressDialog->OnQuestionReturned(
        [this](FirmwareProgressDialog::Answer answer) { OnProgressQuestionReturned(answer); });
}

bool OrvaneFrame::UpdateProgress(int value) {
    wxGenericProgressDialog* dialog = m_progressDialog.get();
    if (!dialog || m_closing) return true;
    if (value < 0) value = 0;
    if (value > dialog->GetRange()) value = dialog->GetRange();
    return dialog->Update(value, wxEmptyString, nullptr);
}

void OrvaneFrame::EndProgress() {
    const bool wasShowing = m_progressInputBlock || m_progressDialog;
    bool questionOpen = false;
    if (FirmwareProgressDialog* dialog = m_progressDialog.get()) {
        m_progressDialog = nullptr;
        // The end never waits on the Cancel question: it ends with the upgrade, and the dialog goes
        // from the screen now.
        questionOpen = dialog->IsAsking();
        if (dialog->End()) delete dialog;
    }
    m_progressInputBlock.reset();
    if (!wasShowing) return;
    // A Cancel held or clicked twice as the window goes reaches nothing beneath it.
    SpendGestures();
    if (m_closing) return;
    if (m_closeAfterUpgrade) {
        // A close waits under the question that just ended: it goes on as soon as the question has
        // returned (in OnClosing, or OnProgressQuestionReturned for the progress dialog's own), and
        // nothing more is shown meanwhile (the upgrade's report included).
        if (questionOpen) {
            m_closing = true;
            return;
        }
        Close(true);
        return;
    }
    PlaceFocus();
}
