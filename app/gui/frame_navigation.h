// The rendered list rows that the main window keeps in the toolkit's memory file system.
#pragma once

#include <cstddef>

#include <wx/defs.h>
#include <wx/string.h>

#include "app/core/navigation.h"

class wxColour;
class wxSimpleHtmlListBox;
class wxWindow;

// The theme's window background, read from the theme as it is now: the toolkit's own colours may
// still be the last theme's after a change of the dark variant alone.
wxColour ThemeWindowBackground();

// The main window's page list, drawing its rows from the kept bitmaps (no border).
wxSimpleHtmlListBox* CreatePageList(wxWindow* parent, int id);

// The names of the row images in the memory file system (one set for the program, like the file
// system itself).
const RowImageCache& GetRowImageCache();
// Removes every row image from the memory file system and forgets them.
void ClearRowImages();
// The decoded bitmaps that the list draws, kept beside the PNGs: one for each name in the cache.
bool HasRowBitmap(const wxString& name);
size_t GetRowBitmapCount();
