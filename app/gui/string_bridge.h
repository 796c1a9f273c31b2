// Texts crossing between the runtime (UTF-16 PWideString, 8-bit device texts) and wxWidgets
// (wxString holds UTF-32 code points on Linux). Every window converts through these functions.
#pragma once

#include <wx/string.h>

#include "runtime/pstring.h"

// UTF-16 to wxString: a surrogate pair becomes one code point; a lone surrogate becomes U+FFFD.
wxString ToWx(const PWideString& text);
wxString ToWx(const PWChar* text);
// wxString to UTF-16: code points above U+FFFF become surrogate pairs; a surrogate code point or
// one beyond U+10FFFF becomes U+FFFD. The text ends at an embedded NUL.
PWideString FromWx(const wxString& text);

// A text from the device's data (PID names, units, alarm texts): UTF-8 when the bytes are valid
// UTF-8, otherwise Latin-1, so nothing the device sends ever turns into an empty text. At most
// maxBytes are read (the text also ends at a NUL).
wxString DeviceTextToWx(const char* bytes, size_t maxBytes = static_cast<size_t>(-1));
