// Page navigation of the main window: which controls each page shows, the list rows, Back and the
// connect wait. Until the rows are drawn here, each page shows its controls and header without rows.
#include <wx/bmpbuttn.h>
#include <wx/htmllbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/gui/orvane_frame.h"

namespace {

bool IsEditorPage(PageType page) {
    return page == PageType::TextEditor || page == PageType::SimpleEditor || page == PageType::AlarmEditor ||
           page == PageType::CalcPidEditor;
}

} // namespace

void OrvaneFrame::ShowPage(PageType page) {
    m_pageType = page;
    Freeze();
    m_list->Clear();

    m_backButton->Show();
    m_disconnectButton->Hide();
    m_list->Show();
    m_pageSizer->Hide(m_textEditorSizer, true);
    m_pageSizer->Hide(m_simpleEditorSizer, true);
    m_pageSizer->Hide(m_alarmEditorSizer, true);
    m_pageSizer->Hide(m_calcPidEditorSizer, true);
    m_description->Hide();
    m_secondaryDescription->Hide();

    wxString header;
    switch (page) {
        case PageType::NotConnected:
            header = _("Not currently connected to the Orvane device.");
            break;
        case PageType::Profiles:
            header = _("Please select a profile to edit:");
            break;
        case PageType::Features:
            header = _("Please select a feature to edit:");
            break;
        case PageType::Pages:
            header = _("Please select a page to edit:");
            break;
        case PageType::EditMode:
            header = _("Do you want simple or advanced editing:");
            break;
        case PageType::Alarms:
            header = _("Please select an alarm to edit:");
            break;
        case PageType::CalcPids:
            header = _("Please select a calculation PID to edit:");
            break;
        case PageType::TextEditor:
        case PageType::SimpleEditor:
        case PageType::AlarmEditor:
        case PageType::CalcPidEditor:
            break;
        default:
            header = _("Unknown page!");
            break;
    }
    if (page == PageType::NotConnected || page == PageType::Profiles || IsEditorPage(page))
        m_backButton->Hide();
    const bool knownListPage =
        !IsEditorPage(page) && page >= PageType::NotConnected && page <= PageType::CalcPidEditor;
    if (knownListPage && page != PageType::NotConnected) m_disconnectButton->Show();
    if (IsEditorPage(page)) m_list->Hide();
    if (page == PageType::TextEditor) m_pageSizer->Show(m_textEditorSizer, true);
    if (page == PageType::SimpleEditor) m_pageSizer->Show(m_simpleEditorSizer, true);
    if (page == PageType::AlarmEditor) m_pageSizer->Show(m_alarmEditorSizer, true);
    if (page == PageType::CalcPidEditor) m_pageSizer->Show(m_calcPidEditorSizer, true);
    if (!header.empty()) {
        m_description->SetLabel(header);
        m_description->Show();
    }

    UpdateNavigationTitle();
    Layout();
    m_contentPanel->Layout();
    Thaw();
    Refresh(true);
}

void OrvaneFrame::UpdateNavigationTitle() {
    m_navigationTitle->SetLabel(wxEmptyString);
}

void OrvaneFrame::AddListItem(const wxString&, const wxString&, int) {}

wxString OrvaneFrame::RenderListItemHtml(const wxString&, int) {
    return wxString();
}

void OrvaneFrame::OnListSelected(wxCommandEvent&) {}

void OrvaneFrame::OnListSize(wxSizeEvent& event) {
    event.Skip();
}

void OrvaneFrame::OnBack(wxCommandEvent&) {
    ShowPage(m_pageType);
}

void OrvaneFrame::ConnectToDevice(int) {}
void OrvaneFrame::SelectProfile(int) {}
void OrvaneFrame::SelectFeature(int) {}
void OrvaneFrame::SelectPage(int) {}
void OrvaneFrame::SelectEditMode(int) {}
void OrvaneFrame::SelectAlarm(int) {}
void OrvaneFrame::SelectCalcPid(int) {}
