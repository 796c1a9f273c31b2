// What screen readers see of the main window's page list. The list draws its rows as images, so the
// toolkit's own accessible of it is an empty panel: this one is a list of the rows' texts, the
// current row selected (and focused while the list has the keys), announced when it moves.
#pragma once

#include <vector>

#include <wx/string.h>

class wxVListBox;
class wxWindow;

// The name a screen reader says for a control that shows its text only as an image.
void SetAccessibleName(wxWindow* window, const wxString& name);

// Gives the list its accessible. Called once, as the list is made (before anything asked the
// toolkit for the list's accessible).
void ExposePageList(wxVListBox* list);

// The list's name and its rows' texts, once the list took its rows (none on a page without the list).
// The same name and texts keep the rows a screen reader holds; others replace them.
void SetPageListRows(wxVListBox* list, const wxString& name, const std::vector<wxString>& rows);

// One row more, after the list took it.
void AppendPageListRow(wxVListBox* list, const wxString& row);
