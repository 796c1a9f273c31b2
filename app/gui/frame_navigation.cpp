// The main window's pages: what each page shows, the list rows drawn as button images, the
// breadcrumb, clicks on rows and on Back, and the connect row's wait. The rules live in the
// navigation model (app/core/navigation.h); this file applies them to the controls.
#include "app/gui/frame_navigation.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/htmllbox.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/core/app_log.h"
#include "app/core/worker.h"
#include "app/gui/orvane_frame.h"
#include "app/gui/string_bridge.h"
#include "graphics/pgbutton.h"
#include "graphics/pgimage.h"
#include "runtime/prunloop.h"
#include "runtime/psystem.h"

namespace {

RowImageCache& RowImages() {
    static RowImageCache cache;
    return cache;
}

// Size events of the list that arrive while a page is being shown are skipped: the page draws its
// rows after its own layout, at the width that layout gave the list. (A size event handled inside
// the layout would show the page again within itself and add its rows twice.)
bool listSizeBusy = false;

class ListSizeGuard {
public:
    ListSizeGuard() : was_(listSizeBusy) { listSizeBusy = true; }
    ~ListSizeGuard() { listSizeBusy = was_; }

private:
    bool was_;
};

// Draws the row and stores it as a PNG; a fast compression level, since rows are drawn while the
// user waits for the page.
void AddRowImage(const wxString& name, const PWideString& text, int width, int height) {
    PGImage image;
    PGRenderButtonImage(width, height, text, image, 0, PGButtonStyleBlueGlass);
    wxImage picture = image.ToWxImage();
    picture.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
    // No row filters: the list decodes every row image each time it shows or measures the rows.
    picture.SetOption(wxIMAGE_OPTION_PNG_FILTER, 0x08);
    wxMemoryOutputStream stream;
    if (!picture.IsOk() || !picture.SaveFile(stream, wxBITMAP_TYPE_PNG)) {
        AppDebugLog(PWideString(u"Could not render a list row image: ") + FromWx(name) + u"\n");
        return;
    }
    const wxStreamBuffer* buffer = stream.GetOutputStreamBuffer();
    wxMemoryFSHandler::AddFileWithMimeType(name, buffer->GetBufferStart(), buffer->GetBufferSize(),
                                           wxS("image/png"));
}

NavigationState ReadState(const OrvaneFrame& frame) {
    NavigationState state;
    state.pageType = frame.m_pageType;
    state.profile = frame.m_profile;
    state.display = frame.m_display;
    state.page = frame.m_page;
    state.pageModified = frame.m_pageModified;
    state.alarm = frame.m_alarm;
    state.alarmModified = frame.m_alarmModified;
    state.calcPid = frame.m_calcPid;
    state.calcPidModified = frame.m_calcPidModified;
    return state;
}

void WriteState(OrvaneFrame& frame, const NavigationState& state) {
    frame.m_pageType = state.pageType;
    frame.m_profile = state.profile;
    frame.m_display = state.display;
    frame.m_page = state.page;
    frame.m_pageModified = state.pageModified;
    frame.m_alarm = state.alarm;
    frame.m_alarmModified = state.alarmModified;
    frame.m_calcPid = state.calcPid;
    frame.m_calcPidModified = state.calcPidModified;
}

void ShowHeader(wxStaticText* label, const PWideString& text) {
    if (text.IsEmpty()) {
        label->Hide();
        return;
    }
    label->SetLabelText(ToWx(text));
    label->Show();
}

// The width the rows of a list get now.
int CurrentRowWidth(wxSimpleHtmlListBox* list) {
    return RowImageWidth(list->GetClientSize().GetWidth(),
                         wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list));
}

// The list whose rows were rendered last, and at which width.
const wxWindow* renderedList = nullptr;
int renderedWidth = 0;

} // namespace

const RowImageCache& GetRowImageCache() {
    return RowImages();
}

void ClearRowImages() {
    RowImageCache& cache = RowImages();
    for (const PWideString& name : cache.Clear())
        wxMemoryFSHandler::RemoveFile(ToWx(name));
}

void OrvaneFrame::ShowPage(PageType page) {
    if (m_closing) return;
    wxBusyCursor busy;
    NavigationState state = ReadState(*this);
    const PageLayout layout = EnterPage(state, page);
    WriteState(*this, state);

    ListSizeGuard sizing;
    Freeze();
    m_list->Freeze();
    m_list->Clear();

    m_backButton->Show(layout.backShown);
    m_disconnectButton->Show(layout.disconnectShown);
    m_list->Show(layout.panel == PagePanel::List);
    m_pageSizer->Show(m_textEditorSizer, layout.panel == PagePanel::TextEditor);
    m_pageSizer->Show(m_simpleEditorSizer, layout.panel == PagePanel::SimpleEditor);
    m_pageSizer->Show(m_alarmEditorSizer, layout.panel == PagePanel::AlarmEditor);
    m_pageSizer->Show(m_calcPidEditorSizer, layout.panel == PagePanel::CalcPidEditor);
    // Showing the simple editor showed its line panels too: set them after it.
    m_simpleEditorSizer->Show(m_simpleLine1Sizer, layout.simpleLine1Shown, true);
    m_simpleEditorSizer->Show(m_simpleLine2Sizer, layout.simpleLine2Shown, true);
    ShowHeader(m_description, layout.description);
    ShowHeader(m_secondaryDescription, layout.secondaryDescription);

    switch (layout.panel) {
        case PagePanel::List:
            break;
        case PagePanel::TextEditor:
            m_pageText->ChangeValue(ToWx(layout.pageText));
            break;
        case PagePanel::SimpleEditor:
            LoadSimpleEditor();
            break;
        case PagePanel::AlarmEditor:
            LoadAlarmEditor();
            break;
        case PagePanel::CalcPidEditor:
            LoadCalcPidEditor();
            break;
    }
    UpdateNavigationTitle();
    // The content panel's own sizer only runs when the panel's size changes: lay it out too, or
    // shown and hidden editors do not move.
    Layout();
    m_contentPanel->Layout();
    m_contentPanel->FitInside();

    // The rows come after the layout, so they are drawn at the width the list has now (also on the
    // first page, shown before the window is). They go in with one append: the list measures every
    // row (parsing its HTML and decoding its image) on each append and each size change.
    std::vector<PWideString> onScreen;
    if (layout.panel == PagePanel::List) {
        const int width = CurrentRowWidth(m_list);
        wxArrayString items;
        std::vector<void*> values;
        for (const NavigationRow& row : layout.rows) {
            const PWideString text = ListRowText(row.title, row.description);
            onScreen.push_back(RowImageName(text, width, RowImageHeight(text)));
            items.Add(RenderListItemHtml(ToWx(text), width));
            values.push_back(reinterpret_cast<void*>(static_cast<intptr_t>(row.value)));
        }
        if (!items.empty()) m_list->Append(items, values.data());
        renderedList = m_list;
        renderedWidth = width;
    }
    for (const PWideString& name : RowImages().Trim(onScreen))
        wxMemoryFSHandler::RemoveFile(ToWx(name));

    m_list->Thaw();
    m_list->Refresh(true);
    Thaw();
    Refresh(true);
}

void OrvaneFrame::UpdateNavigationTitle() {
    m_navigationTitle->SetLabelText(ToWx(BuildNavigationTitle(ReadState(*this))));
}

void OrvaneFrame::AddListItem(const wxString& title, const wxString& description, int value) {
    const PWideString text = ListRowText(FromWx(title), FromWx(description));
    const wxString html = RenderListItemHtml(ToWx(text), CurrentRowWidth(m_list));
    m_list->Append(html, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
}

wxString OrvaneFrame::RenderListItemHtml(const wxString& text, int width) {
    const PWideString rowText = FromWx(text);
    width = std::clamp<int>(width, RowImageMinWidth, RowImageMaxSide);
    const int height = RowImageHeight(rowText);
    const PWideString name = RowImageName(rowText, width, height);
    const wxString wxName = ToWx(name);
    RowImageCache& cache = RowImages();
    if (!cache.Lookup(name)) {
        AddRowImage(wxName, rowText, width, height);
        cache.Add(name);
    }
    return wxS("<center><img src=\"memory:") + wxName + wxS("\"></center>");
}

void OrvaneFrame::OnListSelected(wxCommandEvent&) {
    const int selection = m_list->GetSelection();
    if (selection == wxNOT_FOUND) return;
    wxBusyCursor busy;
    const int value = static_cast<int>(reinterpret_cast<intptr_t>(m_list->GetClientData(selection)));
    // Let the user see the row pressed before the page changes.
    m_list->Update();
    PSleep(100);
    m_list->SetSelection(wxNOT_FOUND);

    switch (m_pageType) {
        case PageType::NotConnected:
            ConnectToDevice(value);
            break;
        case PageType::Profiles:
            SelectProfile(value);
            break;
        case PageType::Features:
            SelectFeature(value);
            break;
        case PageType::Pages:
            SelectPage(value);
            break;
        case PageType::EditMode:
            SelectEditMode(value);
            break;
        case PageType::Alarms:
            SelectAlarm(value);
            break;
        case PageType::CalcPids:
            SelectCalcPid(value);
            break;
        default:
            break;
    }
}

void OrvaneFrame::OnBack(wxCommandEvent&) {
    ShowPage(NavigateBack(ReadState(*this)).page);
}

void OrvaneFrame::OnListSize(wxSizeEvent& event) {
    event.Skip();
    if (listSizeBusy || m_closing) return;
    if (!m_list || !m_list->IsShown()) return;
    // GTK sends size events late and again when a scroll bar comes or goes: render once per width.
    if (renderedList == m_list && renderedWidth == CurrentRowWidth(m_list)) return;
    {
        ListSizeGuard sizing;
        ShowPage(m_pageType);
        m_list->Refresh(true);
    }
}

namespace {

// A selection handler of the model, then what it asks for.
void Select(OrvaneFrame& frame, NavigationStep (*handler)(NavigationState&, int32_t), int value) {
    NavigationState state = ReadState(frame);
    const NavigationStep step = handler(state, value);
    WriteState(frame, state);
    switch (step.action) {
        case NavigationAction::ShowPage:
            frame.ShowPage(step.page);
            break;
        case NavigationAction::ImportData:
            frame.ImportData();
            break;
        case NavigationAction::ExportData:
            frame.ExportData();
            break;
        case NavigationAction::Connect: // the connect row has its own handler
        case NavigationAction::None:
            break;
    }
}

} // namespace

void OrvaneFrame::SelectProfile(int value) {
    Select(*this, &::SelectProfile, value);
}

void OrvaneFrame::SelectFeature(int value) {
    Select(*this, &::SelectFeature, value);
}

void OrvaneFrame::SelectPage(int value) {
    Select(*this, &::SelectPage, value);
}

void OrvaneFrame::SelectEditMode(int value) {
    Select(*this, &::SelectEditMode, value);
}

void OrvaneFrame::SelectAlarm(int value) {
    Select(*this, &::SelectAlarm, value);
}

void OrvaneFrame::SelectCalcPid(int value) {
    Select(*this, &::SelectCalcPid, value);
}

void OrvaneFrame::ConnectToDevice(int value) {
    if (SelectConnect(value).action != NavigationAction::Connect) return;
    if (IsWorkerTaskPending(WorkerTaskConnectToDevice, PRunLoopPendingAll)) {
        wxMessageBox(_("A connection is already in progress!"), _("Error"), wxOK | wxCENTRE | wxICON_ERROR,
                     this);
        return;
    }
    if (!PostWorkerTask(WorkerTaskConnectToDevice, PVariantArray())) {
        AppDebugLog(u"Connect: the device worker is not running\n");
        return;
    }
    // The connection change that the connect posts shows the next page while this waits.
    WaitForWorkerTask(WorkerTaskConnectToDevice);
}
