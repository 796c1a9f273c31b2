// A text control that takes no more text than its stored field holds.
#pragma once

#include <cstdint>

#include <wx/textctrl.h>

#include "app/core/stored_text_limit.h"

// The limit counts bytes of the stored encoding (in Latin-1 one per character, a character beyond
// it being stored as one "?"; in UTF-8 one to four). The toolkit's own limit does not serve: on GTK
// it counts characters, holds for single-line controls only and refuses a paste that does not fit
// whole. Here a key that would not fit is refused, and any other edit (a paste, a drop, an input
// method) is cut back to what fits right after it, keeping the start of the inserted text.
// A value the program sets is never cut.
class LimitedTextCtrl : public wxTextCtrl {
public:
    LimitedTextCtrl(wxWindow* parent, wxWindowID id, const wxSize& size, long style, uint32_t maxBytes,
                    StoredEncoding encoding);

    uint32_t GetMaxBytes() const { return m_maxBytes; }

protected:
    void DoSetValue(const wxString& value, int flags) override;

private:
    void OnText(wxCommandEvent& event);
    void OnChar(wxKeyEvent& event);
    void CutToLimit();

    uint32_t m_maxBytes;
    StoredEncoding m_encoding;
    // The last value within the limit: what an edit is measured against.
    wxString m_fitting;
    bool m_cutPending = false;
};
