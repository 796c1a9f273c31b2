#include "app/gui/limited_text_ctrl.h"

#include <wx/utils.h>

#include "app/gui/string_bridge.h"

namespace {

bool Fits(const wxString& text, uint32_t maxBytes, StoredEncoding encoding) {
    return StoredByteCount(FromWx(text), encoding) <= maxBytes;
}

} // namespace

LimitedTextCtrl::LimitedTextCtrl(wxWindow* parent, wxWindowID id, const wxSize& size, long style,
                                 uint32_t maxBytes, StoredEncoding encoding)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, size, style, wxDefaultValidator, "text"),
      m_maxBytes(maxBytes), m_encoding(encoding) {
    Bind(wxEVT_TEXT, &LimitedTextCtrl::OnText, this);
    Bind(wxEVT_CHAR, &LimitedTextCtrl::OnChar, this);
}

void LimitedTextCtrl::DoSetValue(const wxString& value, int flags) {
    // Recorded first: the change event of SetValue comes from inside the call.
    m_fitting = value;
    wxTextCtrl::DoSetValue(value, flags);
    m_fitting = GetValue();
}

void LimitedTextCtrl::OnText(wxCommandEvent& event) {
    event.Skip();
    const wxString value = GetValue();
    if (Fits(value, m_maxBytes, m_encoding) || value == m_fitting) {
        m_fitting = value;
        return;
    }
    // Changing the text inside the toolkit's change signal would invalidate its positions: cut it
    // once the edit is complete.
    if (!m_cutPending) {
        m_cutPending = true;
        CallAfter(&LimitedTextCtrl::CutToLimit);
    }
}

void LimitedTextCtrl::CutToLimit() {
    m_cutPending = false;
    const wxString value = GetValue();
    if (Fits(value, m_maxBytes, m_encoding)) {
        m_fitting = value;
        return;
    }
    const LimitedEdit edit = LimitEdit(FromWx(m_fitting), FromWx(value), m_maxBytes, m_encoding);
    // Only the part of the insertion that does not fit goes: the caret, after the insertion, moves
    // back with it. (Setting the text and the caret again would start GTK's animated scroll to the
    // caret, which fails internal checks when the editor is hidden before it ends.)
    const long dropped = static_cast<long>(value.length()) - static_cast<long>(ToWx(edit.text).length());
    Remove(edit.caret, edit.caret + dropped);
    if (edit.cut) wxBell();
}

void LimitedTextCtrl::OnChar(wxKeyEvent& event) {
    wxChar typed = event.GetUnicodeKey();
    if (typed == WXK_RETURN) typed = '\n';
    // Keys that insert nothing (and shortcuts) go on.
    if ((typed < ' ' && typed != '\n') || typed == WXK_DELETE || event.HasModifiers() || !IsEditable()) {
        event.Skip();
        return;
    }
    long from = 0, to = 0;
    GetSelection(&from, &to);
    wxString after = GetValue();
    after.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), wxString(typed));
    if (Fits(after, m_maxBytes, m_encoding)) {
        event.Skip();
        return;
    }
    wxBell();
}
