// Images compiled into the program: the small logo and the application icon, read straight from
// the embedded zip archive.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/string.h>

// Entry names as stored in the archive (compared case-sensitively).
extern const char* const EmbeddedSmallLogoName; // "../images/Orvane_Small.png"
extern const char* const EmbeddedIconName;      // "../images/Orvane.ico"

// The entry decoded (as ICO when the name ends in ".ico", else PNG); the null bitmap when the entry
// is missing or does not decode. Never logs.
wxBitmap LoadEmbeddedBitmap(const wxString& entryName);
// For a window at this content scale factor: above 1, the entry's double-size version
// ("name@2x.png") when the archive has one, as a bitmap of scale 2 (the same logical size, sharp);
// otherwise LoadEmbeddedBitmap.
wxBitmap LoadEmbeddedBitmapForScale(const wxString& entryName, double scale);
// The same as an icon; the null icon when the bitmap is not valid.
wxIcon LoadEmbeddedIcon(const wxString& entryName);
// Every image of an ICO entry (the window icon in all its sizes); empty when none decodes.
wxIconBundle LoadEmbeddedIconBundle(const wxString& entryName);
