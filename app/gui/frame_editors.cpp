// The page text, simple page, alarm and calculation-PID editors of the main window.
#include "app/gui/orvane_frame.h"

void OrvaneFrame::LoadSimpleEditor() {}
void OrvaneFrame::FillPidChoices(const PWideString&, wxChoice*, wxChoice*) {}
void OrvaneFrame::SaveSimplePage() {}

void OrvaneFrame::OnTextSave(wxCommandEvent&) {}
void OrvaneFrame::OnTextCancel(wxCommandEvent&) {}
void OrvaneFrame::OnTextReset(wxCommandEvent&) {}
void OrvaneFrame::OnSimpleSave(wxCommandEvent&) {}
void OrvaneFrame::OnSimpleCancel(wxCommandEvent&) {}
void OrvaneFrame::OnSimpleReset(wxCommandEvent&) {}
void OrvaneFrame::OnLookupPid(wxCommandEvent&) {}

void OrvaneFrame::OnPageModified(wxCommandEvent&) {
    m_pageModified = true;
}

void OrvaneFrame::OnUpdatePageSave(wxUpdateUIEvent& event) {
    event.Enable(m_pageModified);
}

void OrvaneFrame::LoadAlarmEditor() {}
void OrvaneFrame::LoadCalcPidEditor() {}
void OrvaneFrame::SaveAlarm() {}
void OrvaneFrame::SaveCalcPid() {}

void OrvaneFrame::OnAlarmSave(wxCommandEvent&) {}
void OrvaneFrame::OnAlarmCancel(wxCommandEvent&) {}
void OrvaneFrame::OnAlarmClear(wxCommandEvent&) {}
void OrvaneFrame::OnAlarmLookupPid(wxCommandEvent&) {}

void OrvaneFrame::OnAlarmModified(wxCommandEvent&) {
    m_alarmModified = true;
}

void OrvaneFrame::OnUpdateAlarmControls(wxUpdateUIEvent& event) {
    event.Skip();
}
void OrvaneFrame::OnUpdateAlarmDuration(wxUpdateUIEvent& event) {
    event.Skip();
}
void OrvaneFrame::OnUpdateAlarmBeepType(wxUpdateUIEvent& event) {
    event.Skip();
}
void OrvaneFrame::OnUpdateAlarmSave(wxUpdateUIEvent& event) {
    event.Enable(m_alarmModified);
}

void OrvaneFrame::OnCalcPidSave(wxCommandEvent&) {}
void OrvaneFrame::OnCalcPidCancel(wxCommandEvent&) {}
void OrvaneFrame::OnCalcPidClear(wxCommandEvent&) {}
void OrvaneFrame::OnCalcPidLookupPid(wxCommandEvent&) {}

void OrvaneFrame::OnCalcPidModified(wxCommandEvent&) {
    m_calcPidModified = true;
}

void OrvaneFrame::OnUpdateCalcPidSave(wxUpdateUIEvent& event) {
    event.Enable(m_calcPidModified);
}
