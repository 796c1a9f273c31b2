// The PID reference list: every PID the device reports, with the profile's own names for the user
// calculation PIDs.
#pragma once

#include <cstdint>

#include <wx/dialog.h>

class wxListCtrl;

class PIDLookupDialog : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(PIDLookupDialog);
    wxDECLARE_EVENT_TABLE();

public:
    PIDLookupDialog();
    PIDLookupDialog(uint32_t profile, wxWindow* parent, wxWindowID id, const wxString& caption,
                    const wxPoint& pos, const wxSize& size, long style);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    void CreateControls();

    wxListCtrl* GetList() const { return m_list; }

private:
    wxListCtrl* m_list = nullptr;
    uint32_t m_profile = 0;
};

// How the editors open it: modal, for the frame's current profile.
void ShowPidLookup(wxWindow* parent, uint32_t profile);
