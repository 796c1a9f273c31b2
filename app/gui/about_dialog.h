// The About box: logo, product title with the build number, copyright line and notice.
#pragma once

#include <wx/dialog.h>

class wxStaticText;

// The build number, the patch part of the project's version (shared with the device library).
extern const unsigned ApplicationBuildNumber;

class AboutDialog : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(AboutDialog);
    wxDECLARE_EVENT_TABLE();

public:
    AboutDialog();
    AboutDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    void CreateControls();

    wxStaticText* GetTitleText() const { return m_title; }

private:
    wxStaticText* m_title = nullptr;
};

// Registered so the toolkit can create it by name; nothing opens it.
class DebugInfoDialog : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(DebugInfoDialog);

public:
    DebugInfoDialog() {}

private:
    wxWindow* m_unused = nullptr;
};
