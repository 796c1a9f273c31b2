#include "app/gui/file_dialogs.h"

#include <memory>

#include <gtk/gtk.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

namespace {

GtkWidget* FindChooser(GtkWidget* widget) {
    if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next)
        found = FindChooser(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// GTK stops a file chooser's folder load and its timers when the chooser is finalized, not when its
// dialog is destroyed; while an operation in flight still holds the chooser, that work then runs on
// the destroyed chooser (criticals on its dead file list). A user gets there by ending the dialog
// while a folder loads (a quick Save or Cancel, a lost connection). Taken out of its dialog first,
// the chooser stays whole until the last of its operations lets go of it.
struct FileDialogDeleter {
    void operator()(wxFileDialog* dialog) const {
        GtkWidget* window = dialog->GetHandle();
        GtkWidget* chooser = window ? FindChooser(window) : nullptr;
        if (chooser) {
            g_object_ref(chooser);
            // The dialog's own handlers (forwarding to it, and through it to wx) go with it.
            g_signal_handlers_disconnect_matched(chooser, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                 window);
            gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(chooser)), chooser);
        }
        delete dialog;
        if (chooser) g_object_unref(chooser);
    }
};
using FileDialogPtr = std::unique_ptr<wxFileDialog, FileDialogDeleter>;

FileDialogPtr NewFileDialog(wxWindow* parent, const wxString& message, const wxString& filterLabel,
                            const wxString& extension, long style) {
    return FileDialogPtr(new wxFileDialog(parent, message, wxEmptyString, wxEmptyString,
                                          MakeFileWildcard(filterLabel, extension), style, wxDefaultPosition,
                                          wxDefaultSize, "filedlg"));
}

} // namespace

wxString MakeFileWildcard(const wxString& label, const wxString& extension) {
    // GTK matches patterns case-sensitively; a bracket per letter matches both cases.
    wxString pattern = "*.";
    for (wxString::const_iterator it = extension.begin(); it != extension.end(); ++it) {
        const wxString c(*it);
        if (c.Lower() != c.Upper())
            pattern << "[" << c.Lower() << c.Upper() << "]";
        else
            pattern << c;
    }
    return label + "|" + pattern + "|" + _("All Files (*)") + "|*";
}

wxString AddDefaultExtension(const wxString& path, const wxString& extension) {
    const wxFileName name(path);
    if (name.HasExt() || name.GetFullName().empty()) return path;
    return path + "." + extension;
}

wxString AskSaveFilePath(wxWindow* parent, const wxString& message, const wxString& filterLabel,
                         const wxString& extension) {
    // The overwrite question is ours: GTK would ask about the name as typed, before the extension
    // is added. No to it goes back to the file dialog with the name kept, as GTK's own question
    // does.
    wxWeakRef<wxWindow> owner(parent);
    wxString chosen;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (parent && (!owner || parent->IsBeingDeleted())) break;
        const FileDialogPtr dialog = NewFileDialog(parent, message, filterLabel, extension, wxFD_SAVE);
        // Set after the filter: a default name given to the constructor gets the filter's pattern
        // as its extension.
        if (!chosen.empty()) dialog->SetPath(chosen);
        if (dialog->ShowModal() != wxID_OK) break;
        chosen = dialog->GetPath();
        if (chosen.empty()) break;
        const wxString path = ConfirmSavePath(parent, chosen, extension);
        if (!path.empty()) return path;
    }
    return wxString();
}

wxString ConfirmSavePath(wxWindow* parent, const wxString& chosen, const wxString& extension) {
    if (chosen.empty()) return wxString();
    const wxString path = AddDefaultExtension(chosen, extension);
    if (wxFileName::Exists(path)) {
        const int answer = wxMessageBox(
            wxString::Format(_("File '%s' already exists, do you really want to overwrite it?"), path),
            _("Confirm"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE, parent);
        if (answer != wxYES) return wxString();
    }
    return path;
}

wxString AskOpenFilePath(wxWindow* parent, const wxString& message, const wxString& filterLabel,
                         const wxString& extension) {
    // Existence is checked here, not by the toolkit: GTK's own check passes a null file name to
    // GLib for a chosen name it cannot map to a local file (a critical), and refuses with a
    // message of its own. Asking again keeps the user in the dialog as that check did.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const FileDialogPtr dialog = NewFileDialog(parent, message, filterLabel, extension, wxFD_OPEN);
        if (dialog->ShowModal() != wxID_OK) return wxString();
        const wxString path = dialog->GetPath();
        if (!path.empty() && wxFileName::FileExists(path)) return path;
        wxMessageBox(path.empty()
                         ? _("Please choose an existing file.")
                         : wxString::Format(_("Please choose an existing file.\n\n%s does not exist."), path),
                     _("Error"), wxOK | wxICON_ERROR | wxCENTRE, parent);
    }
    return wxString();
}
