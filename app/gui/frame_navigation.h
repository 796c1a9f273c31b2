// The rendered list rows that the main window keeps in the toolkit's memory file system.
#pragma once

#include <cstddef>

#include <wx/string.h>

#include "app/core/navigation.h"

// The names of the row images in the memory file system (one set for the program, like the file
// system itself).
const RowImageCache& GetRowImageCache();
// Removes every row image from the memory file system and forgets them.
void ClearRowImages();
// True while the list keeps a decoded bitmap for the row image of this name (beside its PNG).
bool HasRowBitmap(const wxString& name);
