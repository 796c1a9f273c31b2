// The page text, simple page, alarm and calculation-PID editors of the main window. What the
// controls show and what Save stores comes from the core's editor models; this file copies between
// the controls and the models and asks the questions.
#include <cstdint>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "app/core/alarm_calc_forms.h"
#include "app/core/device_cache.h"
#include "app/core/page_editor_model.h"
#include "app/gui/orvane_frame.h"
#include "app/gui/pid_lookup_dialog.h"
#include "app/gui/string_bridge.h"

// The enable rules of the alarm model name the window's controls by their identifiers.
static_assert(int(ID_ALARM_ENABLED) == int(AlarmControlEnabled) &&
                  int(ID_ALARM_MASK_HUD) == int(AlarmControlMaskHud) &&
                  int(ID_ALARM_MASK_DIC) == int(AlarmControlMaskDic) &&
                  int(ID_ALARM_MASK_RADIO) == int(AlarmControlMaskRadio) &&
                  int(ID_ALARM_AUDIBLE) == int(AlarmControlAudible) &&
                  int(ID_ALARM_CONTINUOUS) == int(AlarmControlContinuous) &&
                  int(ID_ALARM_DURATION) == int(AlarmControlDuration) &&
                  int(ID_ALARM_BEEP_TYPE) == int(AlarmControlBeepType) &&
                  int(ID_ALARM_WARNING_TEXT) == int(AlarmControlWarningText) &&
                  int(ID_ALARM_CONDITION) == int(AlarmControlCondition),
              "alarm control identifiers");

namespace {

// The editor a handler started on. A modal question serves the main run loop, so a lost
// connection can show another page (and clear the selection) before the answer comes back.
struct EditorPlace {
    PageType page;
    uint16_t profile;
    uint32_t display;
    uint32_t pageNumber;
    uint32_t alarm;
    uint32_t calcPid;

    explicit EditorPlace(const OrvaneFrame& frame)
        : page(frame.m_pageType), profile(frame.m_profile), display(frame.m_display),
          pageNumber(frame.m_page), alarm(frame.m_alarm), calcPid(frame.m_calcPid) {}
    bool operator==(const EditorPlace& o) const {
        return page == o.page && profile == o.profile && display == o.display && pageNumber == o.pageNumber &&
               alarm == o.alarm && calcPid == o.calcPid;
    }
};

// True when the frame still exists, is not closing and shows the same editor of the same item.
bool StillOn(const wxWeakRef<OrvaneFrame>& frame, const EditorPlace& place) {
    return frame && !frame->IsClosing() && EditorPlace(*frame) == place;
}

void ShowError(wxWindow* parent, const wxString& message) {
    wxMessageBox(message, _("Error"), wxOK | wxCENTRE | wxICON_ERROR, parent);
}

// Cancel of any editor: ask only when there is something to lose, then show the list page.
void CancelEditor(OrvaneFrame& frame, bool modified, PageType listPage) {
    if (modified) {
        const EditorPlace place(frame);
        wxWeakRef<OrvaneFrame> self(&frame);
        const bool yes = Confirm(&frame, _("Are you sure that you want to cancel?\n\nWarning: you will lose "
                                           "any modifications you have made on this page."));
        if (!StillOn(self, place) || !yes) return;
    }
    frame.ShowPage(listPage);
}

// Reset or Clear: ask, erase, then show the editor again so it reloads what now applies.
void EraseAndReload(OrvaneFrame& frame, const wxString& question, bool (*erase)(const OrvaneFrame&),
                    const wxString& failure) {
    const EditorPlace place(frame);
    wxWeakRef<OrvaneFrame> self(&frame);
    const bool yes = Confirm(&frame, question);
    if (!StillOn(self, place) || !yes) return;
    if (!erase(frame)) {
        ShowError(&frame, failure);
        if (!StillOn(self, place)) return;
    }
    frame.ShowPage(frame.m_pageType);
}

// Replaces a choice's entries (without a change event) and selects the model's entry.
void FillChoice(wxChoice* choice, const PidChoice& model) {
    choice->Clear();
    for (const PidChoiceEntry& entry : model.entries)
        choice->Append(ToWx(entry.label), reinterpret_cast<void*>(static_cast<intptr_t>(entry.value)));
    if (!model.entries.empty()) choice->SetSelection(static_cast<int>(model.selection));
}

// The field a choice holds: none for "None" (entry 0) and for an empty choice.
PidField ChoiceField(const wxChoice* choice) {
    const int selection = choice->GetSelection();
    if (selection <= 0) return PidField();
    return static_cast<int32_t>(
        reinterpret_cast<intptr_t>(choice->GetClientData(static_cast<unsigned>(selection))));
}

AlarmForm AlarmFormFromControls(const OrvaneFrame& frame) {
    AlarmForm form;
    form.enabled = frame.m_alarmEnabled->GetValue();
    form.maskHud = frame.m_alarmMaskHud->GetValue();
    form.maskDic = frame.m_alarmMaskDic->GetValue();
    form.maskRadio = frame.m_alarmMaskRadio->GetValue();
    form.audible = frame.m_alarmAudible->GetValue();
    form.continuous = frame.m_alarmContinuous->GetValue();
    form.duration = frame.m_alarmDuration->GetValue();
    form.beepType = frame.m_alarmBeepType->GetSelection() == AlarmBeepType2 ? AlarmBeepType2 : AlarmBeepType1;
    form.warningText = FromWx(frame.m_alarmWarningText->GetValue());
    form.condition = FromWx(frame.m_alarmCondition->GetValue());
    return form;
}

CalcPidForm CalcPidFormFromControls(const OrvaneFrame& frame) {
    CalcPidForm form;
    form.name = FromWx(frame.m_calcPidName->GetValue());
    form.units = FromWx(frame.m_calcPidUnits->GetValue());
    form.acronym = FromWx(frame.m_calcPidAcronym->GetValue());
    form.precision = frame.m_calcPidPrecision->GetValue();
    form.expression = FromWx(frame.m_calcPidExpression->GetValue());
    return form;
}

// Save of an alarm or a calculation PID: the expression first, exactly as it will be stored.
bool ExpressionAccepted(wxWindow* parent, const PWideString& expression) {
    PWideString message;
    if (CheckStoredExpression(expression, message)) return true;
    ShowError(parent, ToWx(message));
    return false;
}

// Texts Save would not store as shown: ask first, naming each change. True to go on storing.
bool StoreChangedTexts(OrvaneFrame& frame, const std::vector<StoredTextChange>& changes) {
    if (changes.empty()) return true;
    const EditorPlace place(frame);
    wxWeakRef<OrvaneFrame> self(&frame);
    const int answer = wxMessageBox(ToWx(StoredTextChangeQuestion(changes)), _("Warning"),
                                    wxYES_NO | wxNO_DEFAULT | wxCENTRE | wxICON_EXCLAMATION, &frame);
    return StillOn(self, place) && answer == wxYES;
}

// What Reset and Clear erase.
bool ErasePage(const OrvaneFrame& frame) {
    return ErasePageDefinition(frame.m_profile, frame.m_display, frame.m_page);
}

bool EraseSelectedAlarm(const OrvaneFrame& frame) {
    return EraseAlarm(frame.m_profile, frame.m_alarm);
}

bool EraseSelectedCalcPid(const OrvaneFrame& frame) {
    return EraseCalcPid(frame.m_profile, frame.m_calcPid);
}

} // namespace

// ---- Page text editors ---------------------------------------------------------------------------
// Every button's questions, errors and dialogs belong to the page (OrvaneFrame::m_pageActions): a
// lost connection ends them.

void OrvaneFrame::LoadSimpleEditor() {
    const SimpleEditorModel model = LoadSimpleEditorModel(m_profile, m_display, m_page);
    // Every choice is refilled, so one a display does not show holds nothing from another page.
    wxChoice* const choices[] = {m_line1LeftChoice, m_line1RightChoice, m_line2LeftChoice,
                                 m_line2RightChoice};
    const PidChoice* const models[] = {&model.line1First, &model.line1Second, &model.line2First,
                                       &model.line2Second};
    for (wxChoice* choice : choices)
        choice->Freeze();
    for (size_t i = 0; i < 4; ++i)
        FillChoice(choices[i], *models[i]);
    for (wxChoice* choice : choices) {
        choice->Thaw();
        choice->Refresh();
    }
}

void OrvaneFrame::FillPidChoices(const PWideString& line, wxChoice* first, wxChoice* second) {
    const std::vector<PidChoiceEntry> entries = BuildPidChoiceEntries(m_profile);
    const PageLineFields fields = ParsePageLineFields(line);
    first->Freeze();
    second->Freeze();
    FillChoice(first, MakePidChoice(entries, fields.first));
    FillChoice(second, MakePidChoice(entries, fields.second));
    first->Thaw();
    second->Thaw();
    first->Refresh();
    second->Refresh();
}

void OrvaneFrame::SaveSimplePage() {
    const PWideString text = BuildSimplePageText(
        GetDisplayInfo(m_display).NumberOfLines, ChoiceField(m_line1LeftChoice),
        ChoiceField(m_line1RightChoice), ChoiceField(m_line2LeftChoice), ChoiceField(m_line2RightChoice));
    if (!SetPageDefinition(m_profile, m_display, m_page, text))
        ShowError(this, _("Failed to set display page value!"));
}

void OrvaneFrame::OnTextSave(wxCommandEvent&) {
    const EditorPlace place(*this);
    wxWeakRef<OrvaneFrame> self(this);
    const PWideString text = FromWx(m_pageText->GetValue());
    PWideString message;
    if (!CheckPageTextSize(text, message)) {
        ShowError(this, ToWx(message));
        return;
    }
    if (PageTextNeedsLineWarning(text, GetDisplayInfo(m_display).NumberOfLines)) {
        const int answer =
            wxMessageBox(_("You are using more lines than this vehicle display supports! Some "
                           "lines will not be visible!\n\nDo you want to continue?"),
                         _("Warning"), wxYES_NO | wxNO_DEFAULT | wxCENTRE | wxICON_EXCLAMATION, this);
        if (!StillOn(self, place) || answer != wxYES) return;
    }
    if (!SetPageDefinition(m_profile, m_display, m_page, text)) {
        ShowError(this, _("Failed to set display page value!"));
        if (!StillOn(self, place)) return;
    }
    ShowPage(PageType::Pages);
}

void OrvaneFrame::OnTextCancel(wxCommandEvent&) {
    CancelEditor(*this, m_pageModified, PageType::Pages);
}

void OrvaneFrame::OnSimpleCancel(wxCommandEvent&) {
    CancelEditor(*this, m_pageModified, PageType::Pages);
}

void OrvaneFrame::OnTextReset(wxCommandEvent&) {
    EraseAndReload(
        *this,
        _("Are you sure that you want to reset this text back to factory defaults?\n\nWarning: this "
          "operation cannot be undone."),
        &ErasePage, _("Failed to reset display page value!"));
}

void OrvaneFrame::OnSimpleReset(wxCommandEvent&) {
    EraseAndReload(
        *this,
        _("Are you sure that you want to reset this page back to factory defaults?\n\nWarning: this "
          "operation cannot be undone."),
        &ErasePage, _("Failed to reset display page value!"));
}

void OrvaneFrame::OnSimpleSave(wxCommandEvent&) {
    const EditorPlace place(*this);
    wxWeakRef<OrvaneFrame> self(this);
    // The page is rebuilt from the four choices: whatever else it holds would be lost.
    if (!SimpleEditorShowsWholePage(GetPageDefinition(m_profile, m_display, m_page),
                                    GetDisplayInfo(m_display).NumberOfLines)) {
        const int answer = wxMessageBox(
            _("This page holds more than the simple editor shows (text, further lines or fields). "
              "Saving replaces the whole page with the fields chosen here and the rest is "
              "lost.\n\nDo you want to replace the page?"),
            _("Warning"), wxYES_NO | wxNO_DEFAULT | wxCENTRE | wxICON_EXCLAMATION, this);
        if (!StillOn(self, place) || answer != wxYES) return;
    }
    SaveSimplePage();
    if (StillOn(self, place)) ShowPage(PageType::Pages);
}

void OrvaneFrame::OnLookupPid(wxCommandEvent&) {
    ShowPidLookup(this, m_profile);
}

void OrvaneFrame::OnPageModified(wxCommandEvent&) {
    m_pageModified = true;
}

void OrvaneFrame::OnUpdatePageSave(wxUpdateUIEvent& event) {
    event.Enable(m_pageModified);
}

// ---- Alarm and calculation-PID editors -----------------------------------------------------------

void OrvaneFrame::LoadAlarmEditor() {
    bool clamped = false;
    const AlarmForm form = LoadAlarmForm(m_profile, m_alarm, &clamped);
    // GTK's text view fails an internal check (and aborts) when it is shown insensitive inside the
    // frozen window and the busy cursor then reaches it. Show both texts enabled; the update rules
    // disable them again at the next idle.
    m_alarmWarningText->Enable();
    m_alarmCondition->Enable();
    m_alarmEnabled->SetValue(form.enabled);
    m_alarmMaskHud->SetValue(form.maskHud);
    m_alarmMaskDic->SetValue(form.maskDic);
    m_alarmMaskRadio->SetValue(form.maskRadio);
    m_alarmAudible->SetValue(form.audible);
    m_alarmContinuous->SetValue(form.continuous);
    m_alarmDuration->SetValue(form.duration);
    m_alarmBeepType->SetSelection(form.beepType);
    m_alarmWarningText->ChangeValue(ToWx(form.warningText));
    m_alarmCondition->ChangeValue(ToWx(form.condition));
    // A hidden box keeps its state and is saved like a shown one.
    const AlarmMaskShown shown = GetAlarmMaskShown();
    // A device that reports no display leaves the group box empty: it goes too (GTK cannot lay out
    // an empty box).
    if (wxSizer* box = m_alarmMaskHud->GetContainingSizer())
        m_alarmEditorSizer->Show(box, shown.hud || shown.dic || shown.radio, true);
    m_alarmMaskHud->Show(shown.hud);
    m_alarmMaskDic->Show(shown.dic);
    m_alarmMaskRadio->Show(shown.radio);
    if (wxSizer* box = m_alarmMaskHud->GetContainingSizer()) box->Layout();
    // A stored number the control cannot show was changed: saving writes the change.
    if (clamped) m_alarmModified = true;
}

void OrvaneFrame::LoadCalcPidEditor() {
    bool clamped = false;
    const CalcPidForm form = LoadCalcPidForm(m_profile, m_calcPid, &clamped);
    m_calcPidName->ChangeValue(ToWx(form.name));
    m_calcPidUnits->ChangeValue(ToWx(form.units));
    m_calcPidAcronym->ChangeValue(ToWx(form.acronym));
    m_calcPidPrecision->SetValue(form.precision);
    m_calcPidExpression->ChangeValue(ToWx(form.expression));
    if (clamped) m_calcPidModified = true;
}

void OrvaneFrame::SaveAlarm() {
    const EditorPlace place(*this);
    wxWeakRef<OrvaneFrame> self(this);
    if (!SetAlarm(m_profile, m_alarm, AlarmFormToRecord(AlarmFormFromControls(*this)))) {
        ShowError(this, _("Failed to set alarm value!"));
        if (!StillOn(self, place)) return;
    }
    ShowPage(PageType::Alarms);
}

void OrvaneFrame::SaveCalcPid() {
    const EditorPlace place(*this);
    wxWeakRef<OrvaneFrame> self(this);
    if (!SetCalcPid(m_profile, m_calcPid, CalcPidFormToRecord(CalcPidFormFromControls(*this)))) {
        ShowError(this, _("Failed to set calculation PID value!"));
        if (!StillOn(self, place)) return;
    }
    ShowPage(PageType::CalcPids);
}

void OrvaneFrame::OnAlarmSave(wxCommandEvent&) {
    if (!ExpressionAccepted(this, FromWx(m_alarmCondition->GetValue()))) return;
    if (StoreChangedTexts(*this, AlarmStoredTextChanges(AlarmFormFromControls(*this)))) SaveAlarm();
}

void OrvaneFrame::OnCalcPidSave(wxCommandEvent&) {
    if (!ExpressionAccepted(this, FromWx(m_calcPidExpression->GetValue()))) return;
    if (StoreChangedTexts(*this, CalcPidStoredTextChanges(CalcPidFormFromControls(*this)))) SaveCalcPid();
}

void OrvaneFrame::OnAlarmCancel(wxCommandEvent&) {
    CancelEditor(*this, m_alarmModified, PageType::Alarms);
}

void OrvaneFrame::OnCalcPidCancel(wxCommandEvent&) {
    CancelEditor(*this, m_calcPidModified, PageType::CalcPids);
}

void OrvaneFrame::OnAlarmClear(wxCommandEvent&) {
    EraseAndReload(
        *this,
        _("Are you sure that you want to clear this alarm?\n\nWarning: this operation cannot be undone."),
        &EraseSelectedAlarm, _("Failed to clear alarm!"));
}

void OrvaneFrame::OnCalcPidClear(wxCommandEvent&) {
    EraseAndReload(*this,
                   _("Are you sure that you want to clear this calculation PID?\n\nWarning: this operation "
                     "cannot be undone."),
                   &EraseSelectedCalcPid, _("Failed to clear calculation PID!"));
}

void OrvaneFrame::OnAlarmLookupPid(wxCommandEvent&) {
    ShowPidLookup(this, m_profile);
}

void OrvaneFrame::OnCalcPidLookupPid(wxCommandEvent&) {
    ShowPidLookup(this, m_profile);
}

void OrvaneFrame::OnAlarmModified(wxCommandEvent&) {
    m_alarmModified = true;
}

void OrvaneFrame::OnCalcPidModified(wxCommandEvent&) {
    m_calcPidModified = true;
}

// The three rule handlers share one table of the alarm model, keyed by the control.
void OrvaneFrame::OnUpdateAlarmControls(wxUpdateUIEvent& event) {
    AlarmForm checks;
    checks.enabled = m_alarmEnabled->GetValue();
    checks.audible = m_alarmAudible->GetValue();
    checks.continuous = m_alarmContinuous->GetValue();
    event.Enable(IsAlarmControlEnabled(event.GetId(), checks));
}

void OrvaneFrame::OnUpdateAlarmDuration(wxUpdateUIEvent& event) {
    OnUpdateAlarmControls(event);
}

void OrvaneFrame::OnUpdateAlarmBeepType(wxUpdateUIEvent& event) {
    OnUpdateAlarmControls(event);
}

void OrvaneFrame::OnUpdateAlarmSave(wxUpdateUIEvent& event) {
    event.Enable(m_alarmModified);
}

void OrvaneFrame::OnUpdateCalcPidSave(wxUpdateUIEvent& event) {
    event.Enable(m_calcPidModified);
}
