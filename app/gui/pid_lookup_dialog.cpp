/*
 * Fills a modal dialog with a four-column report list of every PID record the device cache gives
 * by index: number, name, units and acronym. Each record goes through ApplyCalcPidNames with the
 * dialog's profile before it is shown. Create builds the controls, fills the list, sizes the
 * columns, puts the keyboard on the first row and makes activating a row close the dialog as OK
 * does. ShowPidLookup builds the dialog on the stack and runs it modally.
 */
#include "app/gui/pid_lookup_dialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "app/core/device_cache.h"
#include "app/gui/orvane_frame.h"
#include "app/gui/string_bridge.h"

// The event table is empty; the one handler the dialog needs is bound in Create.
wxIMPLEMENT_DYNAMIC_CLASS(PIDLookupDialog, wxDialog);
wxBEGIN_EVENT_TABLE(PIDLookupDialog, wxDialog) wxEND_EVENT_TABLE()

    namespace {
    // In pixels, applied after the columns have been autosized.
    const int MinimumNumberColumnWidth = 70;
}

// For two-step creation; Create must be called afterwards.
PIDLookupDialog::PIDLookupDialog() {}

PIDLookupDialog::PIDLookupDialog(uint32_t profile, wxWindow* parent, wxWindowID id, const wxString& caption,
                                 const wxPoint& pos, const wxSize& size, long style)
    : m_profile(profile) {
    // m_profile is already set here because Create reads it while filling the list.
    Create(parent, id, caption, pos, size, style);
}

bool PIDLookupDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style) {
    // Keeps the dialog's command events from propagating on to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    // Must come before the columns are inserted, since it creates m_list.
    CreateControls();
    Centre(wxBOTH);

    m_list->InsertColumn(0, _("PID Number"), wxLIST_FORMAT_LEFT);
    m_list->InsertColumn(1, _("Name"), wxLIST_FORMAT_LEFT);
    m_list->InsertColumn(2, _("Units"), wxLIST_FORMAT_LEFT);
    m_list->InsertColumn(3, _("Acronym"), wxLIST_FORMAT_LEFT);
    const uint32_t count = GetPidInfoCount();
    for (uint32_t i = 0; i < count; ++i) {
        PidInfo info;
        // A record that cannot be read is skipped, so a row's position need not match its record
        // index.
        if (!GetPidInfoByIndex(i, info)) continue;
        ApplyCalcPidNames(m_profile, info);
        const long row = m_list->InsertItem(m_list->GetItemCount(), wxEmptyString);
        m_list->SetItem(row, 0, wxString::Format("%u", static_cast<unsigned>(info.PidNumber)));
        // sizeof bounds the read to the field, so a field filled to its end with no NUL still ends
        // there.
        m_list->SetItem(row, 1, DeviceTextToWx(info.Name, sizeof info.Name));
        m_list->SetItem(row, 2, DeviceTextToWx(info.Units, sizeof info.Units));
        m_list->SetItem(row, 3, DeviceTextToWx(info.Acronym, sizeof info.Acronym));
    }
    // Each column as wide as its widest value or its heading, whichever is wider.
    for (int column = 0; column < 4; ++column) {
        m_list->SetColumnWidth(column, wxLIST_AUTOSIZE);
        // Example: values 120 wide and a heading 90 wide; the heading autosize gives 90, which is
        // less than 120, so 120 is restored.
        const int values = m_list->GetColumnWidth(column);
        m_list->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        if (m_list->GetColumnWidth(column) < values) m_list->SetColumnWidth(column, values);
    }
    if (m_list->GetColumnWidth(0) < MinimumNumberColumnWidth)
        m_list->SetColumnWidth(0, MinimumNumberColumnWidth);
    // The keyboard starts in the list, on its first row (the one current row: focused and selected).
    if (m_list->GetItemCount() > 0) {
        m_list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        m_list->SetFocus();
    }
    // Return or a double click on a row chooses it, as OK does.
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { AcceptAndClose(); });
    return true;
}

void PIDLookupDialog::CreateControls() {
    // The list takes proportion 1 and fills the dialog as it is resized; the button row keeps its
    // own height.
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    m_list = new wxListCtrl(this, ID_PID_LOOKUP_LIST, wxDefaultPosition, wxSize(100, 100),
                            wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, "listCtrl");
    sizer->Add(m_list, 1, wxEXPAND | wxALL, 5);
    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK"), wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button"));
    buttons->Realize();
}

void ShowPidLookup(wxWindow* parent, uint32_t profile) {
    PIDLookupDialog dialog(profile, parent, ID_PID_LOOKUP_DIALOG, _("PID Lookup"), wxDefaultPosition,
                           wxSize(700, 450),
                           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxTAB_TRAVERSAL);
    // Blocks until the dialog closes; the result is not used.
    dialog.ShowModal();
}
