#include "app/gui/about_dialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "app/gui/embedded_images.h"

#ifndef ORVANE_BUILD_NUMBER
#error "ORVANE_BUILD_NUMBER comes from the project version (app/gui/gui.cmake)"
#endif
// ORVANE_BUILD_NUMBER must expand to a value that fits an unsigned, because the title prints it
// with %u.
const unsigned ApplicationBuildNumber = ORVANE_BUILD_NUMBER;

wxIMPLEMENT_DYNAMIC_CLASS(AboutDialog, wxDialog);
wxBEGIN_EVENT_TABLE(AboutDialog, wxDialog) wxEND_EVENT_TABLE()

    wxIMPLEMENT_DYNAMIC_CLASS(DebugInfoDialog, wxDialog);

AboutDialog::AboutDialog() {}

AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

bool AboutDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style) {
    // Stops command events from travelling past the dialog to its parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    if (GetSizer()) GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    // Runs after Centre, so the dialog is centred at the size the placeholder title gave it; the
    // re-fit that follows can change the size without centring again.
    m_title->SetLabel(wxString::Format(_("Orvane Configuration Utility (Build %u)"), ApplicationBuildNumber));
    // The longer title may need more room than the placeholder did.
    if (GetSizer()) GetSizer()->SetSizeHints(this);
    return true;
}

void AboutDialog::CreateControls() {
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);

    // The logo is chosen for the window's content scale, so a scale above 1 gets the double-size
    // image when the archive holds one; the control is asked for 200 by 68.
    wxStaticBitmap* logo = new wxStaticBitmap(
        this, wxID_STATIC, LoadEmbeddedBitmapForScale(EmbeddedSmallLogoName, GetContentScaleFactor()),
        wxDefaultPosition, wxSize(200, 68), 0, "staticBitmap");
    sizer->Add(logo, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_title =
        new wxStaticText(this, wxID_STATIC, _("Orvane Display Controller Configuration Utility (Build XXXX)"),
                         wxDefaultPosition, wxDefaultSize, 0, "staticText");
    sizer->Add(m_title, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    wxStaticText* copyright = new wxStaticText(
        this, wxID_STATIC, _("Copyright (C) 2026 The Orvane Configuration Utility developers"),
        wxDefaultPosition, wxDefaultSize, 0, "staticText");
    sizer->Add(copyright, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    // A 5 by 5 spacer with a 5-pixel border separates the title block from the notice.
    sizer->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    wxStaticText* notice = new wxStaticText(
        this, wxID_STATIC,
        _("This program configures the pages, alarms and calculation PIDs of an Orvane display controller. "
          "It is provided as is, without any warranty. Back up your configuration (Export Data) before "
          "upgrading firmware or reformatting the data storage area."),
        wxDefaultPosition, wxDefaultSize, 0, "staticText");
    // Wraps the notice at 400 pixels, so its length does not set the dialog's width.
    notice->Wrap(400);
    sizer->Add(notice, 0, wxALL, 5);
    sizer->Add(
        new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"),
        0, wxEXPAND | wxALL, 5);
    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK"), wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button"));
    // Places the added button in the platform's standard order; it must come after the last
    // AddButton.
    buttons->Realize();
}
