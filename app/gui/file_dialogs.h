// File dialogs that behave on GTK as users expect: "All Files" is "*" (GTK's "*.*" hides names
// without a dot), the program's own extension matches in either case, and a name typed without an
// extension gets the default one before the overwrite question is asked.
#pragma once

#include <wx/string.h>

class wxWindow;

// "Label|*.[eE][xX][tT]|All Files (*)|*" for the extension (without the dot).
wxString MakeFileWildcard(const wxString& label, const wxString& extension);
// The path with ".extension" added when its file name has no extension.
wxString AddDefaultExtension(const wxString& path, const wxString& extension);

// The path a save goes to for the name the user chose: the default extension added when the name
// has none, and the user asked before an existing file is overwritten. "" when the user declines.
wxString ConfirmSavePath(wxWindow* parent, const wxString& chosen, const wxString& extension);

// A file to save to; "" when cancelled. When the user declines to overwrite, the file dialog comes
// back with the chosen name.
wxString AskSaveFilePath(wxWindow* parent, const wxString& message, const wxString& filterLabel,
                         const wxString& extension);
// An existing file to open; "" when cancelled.
wxString AskOpenFilePath(wxWindow* parent, const wxString& message, const wxString& filterLabel,
                         const wxString& extension);
