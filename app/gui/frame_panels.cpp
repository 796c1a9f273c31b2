// The four editor panels below the page list: page text, simple page, alarm and calculation PID.
// Built once with the window; navigation shows one of them at a time. The window is sized so that
// the tallest of them fits.
#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/htmllbox.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/core/alarm_calc_forms.h"
#include "app/core/page_editor_model.h"
#include "app/gui/limited_text_ctrl.h"
#include "app/gui/orvane_frame.h"
#include "runtime/psystem.h"

namespace {

wxStaticText* Label(wxWindow* parent, const wxString& text) {
    return new wxStaticText(parent, wxID_STATIC, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
}

wxCheckBox* CheckBox(wxWindow* parent, int id, const wxString& label) {
    wxCheckBox* box =
        new wxCheckBox(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
    box->SetValue(false);
    return box;
}

wxChoice* Choice(wxWindow* parent, int id) {
    return new wxChoice(parent, id, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                        "choice");
}

// A text field takes no more than its stored field holds.
wxTextCtrl* TextField(wxWindow* parent, int id, uint32_t maxBytes, const wxSize& size = wxDefaultSize,
                      long style = 0, StoredEncoding encoding = StoredEncoding::Latin1) {
    return new LimitedTextCtrl(parent, id, size, style, maxBytes, encoding);
}

wxSpinCtrl* NumberField(wxWindow* parent, int id, const wxString& value, int minimum, int maximum,
                        int initial) {
    return new wxSpinCtrl(parent, id, value, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, minimum,
                          maximum, initial, "wxSpinCtrl");
}

// A grid of buttons, `columns` wide, all columns growable.
void AddButtonRow(wxWindow* parent, wxBoxSizer* panel, int columns,
                  std::initializer_list<std::pair<int, wxString>> buttons) {
    wxFlexGridSizer* row = new wxFlexGridSizer(0, columns, 0, 0);
    for (int column = 0; column < columns; ++column)
        row->AddGrowableCol(column, 0);
    panel->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    for (const auto& button : buttons) {
        wxButton* control = new wxButton(parent, button.first, button.second, wxDefaultPosition,
                                         wxDefaultSize, 0, wxDefaultValidator, "button");
        row->Add(control, 0, wxALIGN_CENTER | wxALL, 5);
    }
}

} // namespace

wxFont OrvaneFrame::FixedPitchFont() const {
    const wxFont normal = *wxNORMAL_FONT;
    return wxFont(normal.GetPointSize(), normal.GetFamily(), normal.GetStyle(), normal.GetWeight(),
                  normal.GetUnderlined(), "Courier New", wxFONTENCODING_DEFAULT);
}

void OrvaneFrame::CreateTextEditorPanel() {
    wxWindow* panel = m_contentPanel;
    m_textEditorSizer = new wxBoxSizer(wxVERTICAL);
    m_pageSizer->Add(m_textEditorSizer, 0, wxEXPAND, 5);

    // The headers speak of lines of so many characters: a long line scrolls, it never wraps.
    m_pageText = TextField(panel, ID_PAGE_TEXT, PageTextMaxBytes, wxSize(-1, 100),
                           wxTE_MULTILINE | wxTE_DONTWRAP, StoredEncoding::Utf8);
    m_pageText->SetFont(FixedPitchFont());
    m_textEditorSizer->Add(m_pageText, 0, wxEXPAND, 5);
    AddButtonRow(panel, m_textEditorSizer, 2,
                 {{ID_TEXT_SAVE, _("Save")},
                  {ID_TEXT_CANCEL, _("Cancel")},
                  {ID_TEXT_RESET, _("Reset")},
                  {ID_TEXT_LOOKUP_PID, _("Lookup PID")}});
}

void OrvaneFrame::CreateSimpleEditorPanel() {
    wxWindow* panel = m_contentPanel;
    m_simpleEditorSizer = new wxBoxSizer(wxVERTICAL);
    m_pageSizer->Add(m_simpleEditorSizer, 0, wxEXPAND, 5);

    auto line = [&](wxBoxSizer*& lineSizer, wxChoice*& leftChoice, int leftId, wxChoice*& rightChoice,
                    int rightId) {
        lineSizer = new wxBoxSizer(wxHORIZONTAL);
        m_simpleEditorSizer->Add(lineSizer, 0, wxEXPAND, 5);
        wxBoxSizer* leftBox = new wxBoxSizer(wxVERTICAL);
        lineSizer->Add(leftBox, 1, wxALIGN_CENTER_VERTICAL, 5);
        leftChoice = Choice(panel, leftId);
        leftBox->Add(leftChoice, 0, wxFIXED_MINSIZE | wxEXPAND | wxALL, 5);
        wxBoxSizer* rightBox = new wxBoxSizer(wxVERTICAL);
        lineSizer->Add(rightBox, 1, wxALIGN_CENTER_VERTICAL, 5);
        rightChoice = Choice(panel, rightId);
        rightBox->Add(rightChoice, 0, wxFIXED_MINSIZE | wxEXPAND | wxALL, 5);
    };
    line(m_simpleLine1Sizer, m_line1LeftChoice, ID_LINE1_LEFT_CHOICE, m_line1RightChoice,
         ID_LINE1_RIGHT_CHOICE);
    line(m_simpleLine2Sizer, m_line2LeftChoice, ID_LINE2_LEFT_CHOICE, m_line2RightChoice,
         ID_LINE2_RIGHT_CHOICE);
    AddButtonRow(
        panel, m_simpleEditorSizer, 3,
        {{ID_SIMPLE_SAVE, _("Save")}, {ID_SIMPLE_CANCEL, _("Cancel")}, {ID_SIMPLE_RESET, _("Reset")}});
}

void OrvaneFrame::CreateAlarmEditorPanel() {
    wxWindow* panel = m_contentPanel;
    m_alarmEditorSizer = new wxBoxSizer(wxVERTICAL);
    m_pageSizer->Add(m_alarmEditorSizer, 0, wxEXPAND, 5);

    m_alarmEnabled = CheckBox(panel, ID_ALARM_ENABLED, _("Alarm Enabled"));
    m_alarmEditorSizer->Add(m_alarmEnabled, 0, wxALL, 5);

    wxBoxSizer* groups = new wxBoxSizer(wxHORIZONTAL);
    m_alarmEditorSizer->Add(groups, 0, wxEXPAND, 5);
    wxStaticBox* maskBox = new wxStaticBox(panel, wxID_ANY, _("Alarm Display Mask"), wxDefaultPosition,
                                           wxDefaultSize, 0, "groupBox");
    wxStaticBoxSizer* maskSizer = new wxStaticBoxSizer(maskBox, wxVERTICAL);
    groups->Add(maskSizer, 1, wxALL, 5);
    m_alarmMaskHud = CheckBox(maskBox, ID_ALARM_MASK_HUD, _("HUD"));
    maskSizer->Add(m_alarmMaskHud, 0, wxALL, 5);
    m_alarmMaskDic = CheckBox(maskBox, ID_ALARM_MASK_DIC, _("DIC"));
    maskSizer->Add(m_alarmMaskDic, 0, wxALL, 5);
    m_alarmMaskRadio = CheckBox(maskBox, ID_ALARM_MASK_RADIO, _("Radio"));
    maskSizer->Add(m_alarmMaskRadio, 0, wxALL, 5);
    wxStaticBox* flagsBox =
        new wxStaticBox(panel, wxID_ANY, _("Alarm Flags"), wxDefaultPosition, wxDefaultSize, 0, "groupBox");
    wxStaticBoxSizer* flagsSizer = new wxStaticBoxSizer(flagsBox, wxVERTICAL);
    groups->Add(flagsSizer, 1, wxALL, 5);
    m_alarmAudible = CheckBox(flagsBox, ID_ALARM_AUDIBLE, _("Audible"));
    flagsSizer->Add(m_alarmAudible, 0, wxALL, 5);
    m_alarmContinuous = CheckBox(flagsBox, ID_ALARM_CONTINUOUS, _("Continuous"));
    flagsSizer->Add(m_alarmContinuous, 0, wxALL, 5);

    const int labelFlags = wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM;
    wxBoxSizer* durationRow = new wxBoxSizer(wxHORIZONTAL);
    m_alarmEditorSizer->Add(durationRow, 0, 0, 5);
    durationRow->Add(Label(panel, _("Alarm Duration (in seconds):")), 0, labelFlags, 5);
    m_alarmDuration = NumberField(panel, ID_ALARM_DURATION, "1", 1, 5, 1);
    durationRow->Add(m_alarmDuration, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxBoxSizer* beepRow = new wxBoxSizer(wxHORIZONTAL);
    m_alarmEditorSizer->Add(beepRow, 0, 0, 5);
    beepRow->Add(Label(panel, _("Alarm Beep Type:")), 0, labelFlags, 5);
    const wxString beepTypes[] = {_("Beep Type 1"), _("Beep Type 2")};
    m_alarmBeepType = new wxChoice(panel, ID_ALARM_BEEP_TYPE, wxDefaultPosition, wxDefaultSize, 2, beepTypes,
                                   0, wxDefaultValidator, "choice");
    m_alarmBeepType->SetStringSelection(_("Beep Type 1"));
    beepRow->Add(m_alarmBeepType, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto textBlock = [&](const wxString& label, wxTextCtrl*& field, int id, uint32_t maxBytes) {
        m_alarmEditorSizer->Add(Label(panel, label), 0, wxLEFT | wxRIGHT | wxTOP, 5);
        field = TextField(panel, id, maxBytes, wxSize(-1, 50), wxTE_MULTILINE);
        field->SetFont(FixedPitchFont());
        m_alarmEditorSizer->Add(field, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    };
    textBlock(_("Alarm Warning Text:"), m_alarmWarningText, ID_ALARM_WARNING_TEXT, AlarmWarningTextMaxBytes);
    textBlock(_("Alarm Condition Expression:"), m_alarmCondition, ID_ALARM_CONDITION, AlarmConditionMaxBytes);

    AddButtonRow(panel, m_alarmEditorSizer, 2,
                 {{ID_ALARM_SAVE, _("Save")},
                  {ID_ALARM_CANCEL, _("Cancel")},
                  {ID_ALARM_CLEAR, _("Clear")},
                  {ID_ALARM_LOOKUP_PID, _("Lookup PID")}});
}

void OrvaneFrame::CreateCalcPidEditorPanel() {
    wxWindow* panel = m_contentPanel;
    m_calcPidEditorSizer = new wxBoxSizer(wxVERTICAL);
    m_pageSizer->Add(m_calcPidEditorSizer, 0, wxEXPAND, 5);

    wxFlexGridSizer* grid = new wxFlexGridSizer(0, 3, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableCol(2);
    m_calcPidEditorSizer->Add(grid, 0, wxEXPAND, 5);
    const int labelFlags = wxALIGN_BOTTOM | wxLEFT | wxRIGHT | wxTOP;
    const int fieldFlags = wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM;
    auto row = [&](wxWindow* leftCell, int leftFlags, wxWindow* rightCell, int rightFlags) {
        grid->Add(leftCell, 0, leftFlags, 5);
        grid->Add(5, 5, 0, wxALIGN_CENTER | wxALL, 5);
        grid->Add(rightCell, 0, rightFlags, 5);
    };
    row(Label(panel, _("PID Name:")), labelFlags, Label(panel, _("Units:")), labelFlags);
    m_calcPidName = TextField(panel, ID_CALCPID_NAME, CalcPidNameMaxBytes);
    m_calcPidUnits = TextField(panel, ID_CALCPID_UNITS, CalcPidUnitsMaxBytes);
    row(m_calcPidName, fieldFlags, m_calcPidUnits, fieldFlags);
    row(Label(panel, _("Acronym:")), labelFlags, Label(panel, _("Decimal Places (Precision):")), labelFlags);
    m_calcPidAcronym = TextField(panel, ID_CALCPID_ACRONYM, CalcPidAcronymMaxBytes);
    m_calcPidPrecision = NumberField(panel, ID_CALCPID_PRECISION, "0", 0, 5, 0);
    row(m_calcPidAcronym, fieldFlags, m_calcPidPrecision, fieldFlags);

    m_calcPidEditorSizer->Add(Label(panel, _("PID Calculation Expression:")), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    m_calcPidExpression =
        TextField(panel, ID_CALCPID_EXPRESSION, CalcPidExpressionMaxBytes, wxSize(-1, 50), wxTE_MULTILINE);
    m_calcPidEditorSizer->Add(m_calcPidExpression, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    AddButtonRow(panel, m_calcPidEditorSizer, 2,
                 {{ID_CALCPID_SAVE, _("Save")},
                  {ID_CALCPID_CANCEL, _("Cancel")},
                  {ID_CALCPID_CLEAR, _("Clear")},
                  {ID_CALCPID_LOOKUP_PID, _("Lookup PID")}});
}

wxSize OrvaneFrame::TallestEditorClientSize() {
    // The content panel's size with each editor shown in turn, both header texts and every optional
    // row shown: the largest is what the panel needs to show any editor without scrolling.
    wxSizer* const panelSizer = m_contentPanel->GetSizer();
    wxWindow* const optional[] = {m_list,         m_description,  m_secondaryDescription,
                                  m_alarmMaskHud, m_alarmMaskDic, m_alarmMaskRadio};
    bool optionalShown[sizeof optional / sizeof optional[0]];
    for (size_t i = 0; i < sizeof optional / sizeof optional[0]; ++i)
        optionalShown[i] = optional[i]->IsShown();
    wxSizer* const editors[] = {m_textEditorSizer, m_simpleEditorSizer, m_alarmEditorSizer,
                                m_calcPidEditorSizer};
    bool editorShown[4];
    for (size_t i = 0; i < 4; ++i)
        editorShown[i] = m_pageSizer->IsShown(editors[i]);
    const bool line1Shown = m_simpleEditorSizer->IsShown(m_simpleLine1Sizer);
    const bool line2Shown = m_simpleEditorSizer->IsShown(m_simpleLine2Sizer);

    for (wxWindow* window : optional)
        window->Show(window != m_list);
    // Showing an editor shows all of it, the simple editor's second line too. (A sizer counts as
    // shown while any of its items is, so nothing of another editor may stay shown.)
    wxSize panelNeeds(0, 0);
    for (wxSizer* editor : editors) {
        for (wxSizer* other : editors)
            m_pageSizer->Show(other, other == editor);
        panelNeeds.IncTo(panelSizer->GetMinSize());
    }

    for (size_t i = 0; i < 4; ++i)
        m_pageSizer->Show(editors[i], editorShown[i]);
    m_simpleEditorSizer->Show(m_simpleLine1Sizer, line1Shown, true);
    m_simpleEditorSizer->Show(m_simpleLine2Sizer, line2Shown, true);
    for (size_t i = 0; i < sizeof optional / sizeof optional[0]; ++i)
        optional[i]->Show(optionalShown[i]);

    // The frame's client area: the header above the panel.
    const wxSize panelMin = m_contentPanel->GetMinSize();
    m_contentPanel->SetMinSize(panelNeeds);
    const wxSize clientNeeds = GetSizer()->GetMinSize();
    m_contentPanel->SetMinSize(panelMin);
    return clientNeeds;
}

void OrvaneFrame::FitToTallestEditor(const wxRect& workArea) {
    if (m_editorsClientSize == wxSize(0, 0)) m_editorsClientSize = TallestEditorClientSize();
    // Sizes go through the client size: the window manager's decorations come on top. Within the
    // work area: on a smaller screen the panel scrolls.
    wxSize minimum = ClientToWindowSize(m_editorsClientSize);
    minimum.DecTo(workArea.GetSize());
    // Never below what keeps the toolkit's scroll bars at a positive size.
    minimum.IncTo(ClientToWindowSize(m_contentMinimumClientSize));
    SetMinSize(minimum);
    wxSize client = GetClientSize();
    // A window being shown may not be sized by the toolkit yet (its client size reads a few
    // pixels): it grows from its default size then, not from that.
    if (client.x < m_contentMinimumClientSize.x || client.y < m_contentMinimumClientSize.y)
        client.IncTo(WindowToClientSize(wxSize(OrvaneFrameWidth, OrvaneFrameHeight)));
    if (client != GetClientSize() || client.x < m_editorsClientSize.x || client.y < m_editorsClientSize.y) {
        client.IncTo(m_editorsClientSize);
        SetClientSize(client);
    }
    wxSize size = GetSize();
    if (size.x > workArea.width || size.y > workArea.height) {
        size.DecTo(workArea.GetSize());
        SetSize(size);
    }
    KeepOnWorkArea(workArea);
    m_fittedWindowExtras = GetSize() - GetClientSize();
}

void OrvaneFrame::KeepOnWorkArea(const wxRect& workArea) {
    // On the work area, its top left corner (and so the menus) first.
    const wxRect rect = GetRect();
    wxPoint at = rect.GetPosition();
    at.x = std::max(workArea.x, std::min(at.x, workArea.GetRight() + 1 - rect.width));
    at.y = std::max(workArea.y, std::min(at.y, workArea.GetBottom() + 1 - rect.height));
    if (at != rect.GetPosition()) Move(at);
}

bool OrvaneFrame::DecorationsArrived() const {
    // The window manager's decorations become known only after the window shows (see
    // FitToDisplay): the window's size beyond its client area grows then, once. (Maximizing only
    // takes decorations away.)
    const wxSize extras = GetSize() - GetClientSize();
    return !m_decorationsFitted && (extras.x > m_fittedWindowExtras.x || extras.y > m_fittedWindowExtras.y);
}

void OrvaneFrame::OnPlaced(wxEvent& event) {
    event.Skip();
    // A window manager places the window after it is shown, for the size it had before it grew
    // (openbox put an 800x600 window 300 pixels below the top of an 800x600 screen). Its moves in
    // the first moments are corrected; later moves are the user's. When its decorations arrive,
    // however late, the window is fitted again so that with them it stays within the work area.
    if (m_closing || m_shownAtMs == 0) return;
    if (!DecorationsArrived() && PGetMonotonicMs() - m_shownAtMs > 2000) return;
    CallAfter([this] {
        if (m_closing) return;
        if (DecorationsArrived()) {
            m_decorationsFitted = true;
            FitToTallestEditor();
        } else {
            KeepOnWorkArea(wxDisplay(this).GetClientArea());
        }
    });
}

void OrvaneFrame::FitToTallestEditor() {
    FitToTallestEditor(wxDisplay(this).GetClientArea());
}

void OrvaneFrame::OnShown(wxShowEvent& event) {
    event.Skip();
    if (event.IsShown() && !m_closing) {
        FitToTallestEditor();
        if (m_shownAtMs == 0) m_shownAtMs = std::max<uint64_t>(1, PGetMonotonicMs());
    }
}
