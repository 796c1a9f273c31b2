/*
 * Fills a check-box tree with exchange categories and items, either read from an import file or
 * built for a profile's export, and on OK turns the check states back into a selection for the
 * core's import or export. Each fill empties the tree and records each category's parent row in
 * m_categories by kind; Selection and OnItemChecked find the rows through that array. After every
 * message box or file chooser, a weak reference and IsGoingAway are checked, because the dialog or
 * its parent may be destroyed during that modal loop. A shown dialog closes only when OnOK lets
 * the event go on to the default OK handler.
 */
#include "app/gui/import_export_dialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/core/device_cache.h"
#include "app/core/worker.h"
#include "app/gui/file_dialogs.h"
#include "app/gui/string_bridge.h"

namespace {

// The tree's window id; the event table's check handler reacts to this id only.
const int IdImportExportTree = 10047;

void ErrorBox(wxWindow* parent, const wxString& message) {
    wxMessageBox(message, _("Error"), wxOK | wxICON_ERROR | wxCENTRE, parent);
}

// Collects the display bits HasDisplay reports into one mask; for example, with only the HUD and
// the radio present, the mask is VehicleDisplayHud | VehicleDisplayRadio.
uint32_t SupportedDisplays() {
    uint32_t displays = 0;
    for (uint32_t bit : {VehicleDisplayHud, VehicleDisplayDic, VehicleDisplayRadio})
        if (HasDisplay(bit)) displays |= bit;
    return displays;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(ImportExportDialog, wxDialog);

wxBEGIN_EVENT_TABLE(ImportExportDialog, wxDialog) EVT_BUTTON(wxID_OK, ImportExportDialog::OnOK)
    EVT_TREELIST_ITEM_CHECKED(IdImportExportTree, ImportExportDialog::OnItemChecked) wxEND_EVENT_TABLE()

        ImportExportDialog::ImportExportDialog()
    : m_document(PXmlStringModeWide) {
    Init();
}

ImportExportDialog::ImportExportDialog(wxWindow* parent, wxWindowID id, const wxString& caption,
                                       const wxPoint& pos, const wxSize& size, long style)
    : m_document(PXmlStringModeWide) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

// Shared by both constructors before Create runs. The default check calls IsDeviceConnected each
// time it is asked, so it reflects the state at that moment.
void ImportExportDialog::Init() {
    m_tree = nullptr;
    m_export = false;
    m_profile = 0;
    m_isConnected = [] { return IsDeviceConnected(); };
}

bool ImportExportDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                const wxSize& size, long style) {
    // Keeps command events of the dialog's controls from propagating past the dialog to its
    // parent.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style)) return false;
    CreateControls();
    if (GetSizer()) GetSizer()->SetSizeHints(this);
    Centre();
    // Must follow CreateControls, which is what sets m_tree.
    m_tree->AppendColumn(_("Data Items"), wxCOL_WIDTH_AUTOSIZE, wxALIGN_LEFT, wxCOL_RESIZABLE);
    m_tree->SetCursor(wxCursor(wxCURSOR_ARROW));
    // The char hook sees a key before the focused control does, so Enter can be taken away from
    // the tree.
    Bind(wxEVT_CHAR_HOOK, &ImportExportDialog::OnCharHook, this);
    return true;
}

void ImportExportDialog::CreateControls() {
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    wxBoxSizer* inner = new wxBoxSizer(wxVERTICAL);
    top->Add(inner, 1, wxGROW | wxALL, 5);
    m_tree = new wxTreeListCtrl(this, IdImportExportTree, wxDefaultPosition, wxSize(500, 300),
                                wxTL_CHECKBOX | wxBORDER_NONE);
    inner->Add(m_tree, 1, wxGROW | wxALL, 5);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
}

// ---- Filling ------------------------------------------------------------------------------------

void ImportExportDialog::ClearTree() {
    m_tree->DeleteAllItems();
    // Slots are reset to invalid items, so a category missing from the next fill is skipped
    // instead of pointing at a deleted row.
    for (wxTreeListItem& category : m_categories)
        category = wxTreeListItem();
}

void ImportExportDialog::FillTree(const std::vector<ExchangeCategory>& categories) {
    ClearTree();
    for (const ExchangeCategory& category : categories) {
        const wxTreeListItem parent =
            m_tree->AppendItem(m_tree->GetRootItem(), ToWx(ExchangeCategoryTitle(category.kind)));
        // Indexed by kind: if a second category has the same kind, it takes over the slot, and the
        // earlier rows can no longer be reached.
        m_categories[category.kind] = parent;
        for (const ExchangeItem& item : category.items)
            m_tree->AppendItem(parent, ToWx(ExchangeItemLabel(category.kind, item, m_export)), -1, -1,
                               new ImportExportClientData(item));
        // Checking does not recurse and raises no event: every item is checked here.
        m_tree->Expand(parent);
        m_tree->CheckItem(parent, wxCHK_CHECKED);
        for (wxTreeListItem child = m_tree->GetFirstChild(parent); child.IsOk();
             child = m_tree->GetNextSibling(child))
            m_tree->CheckItem(child, wxCHK_CHECKED);
    }
}

bool ImportExportDialog::FillImportFromFile(uint32_t profile, const wxString& path) {
    m_export = false;
    m_profile = profile;
    // Emptied before loading, so a failed load leaves an empty tree.
    ClearTree();
    PWideString reason;
    switch (LoadImportFile(m_document, FromWx(path), &reason)) {
        case ExchangeLoadFailed: {
            wxString message = _("Error loading file!");
            // The loader's reason follows a blank line, and only when it gave one.
            if (!reason.IsEmpty()) message += "\n\n" + ToWx(reason);
            ErrorBox(this, message);
            return false;
        }
        case ExchangeLoadInvalid:
            ErrorBox(this, _("Invalid file data!"));
            return false;
        // Any other outcome counts as loaded.
        default:
            break;
    }
    FillTree(ReadImportCategories(m_document, SupportedDisplays()));
    return true;
}

void ImportExportDialog::FillExport(uint32_t profile) {
    m_export = true;
    m_profile = profile;
    SetTitle(_("Export Orvane Data"));
    FillTree(BuildExportCategories(profile));
}

void ImportExportDialog::SetupImport(uint32_t profile) {
    // The file chooser runs a modal loop that may destroy the dialog; the weak ref then becomes
    // null and no member may be touched.
    wxWeakRef<ImportExportDialog> self(this);
    const wxString path = AskOpenFilePath(this, _("Import Data"), _("Data Files (*.xml)"), "xml");
    if (!self || path.empty() || IsGoingAway()) return;
    // A failed fill has already shown its own box, which is another modal loop, so the checks are
    // repeated before showing.
    if (!FillImportFromFile(profile, path) || !self || IsGoingAway()) return;
    ShowModal();
}

void ImportExportDialog::SetupExport(uint32_t profile) {
    FillExport(profile);
    ShowModal();
}

// ---- Events -------------------------------------------------------------------------------------

void ImportExportDialog::OnItemChecked(wxTreeListEvent& event) {
    const wxTreeListItem item = event.GetItem();
    for (const wxTreeListItem& category : m_categories) {
        // Only a category row matters here. Checking a parent does not reach its children, so its
        // new state is copied to each child; clicking a child leaves the parent as it is.
        if (!category.IsOk() || category != item) continue;
        const wxCheckBoxState state = m_tree->GetCheckedState(category);
        for (wxTreeListItem child = m_tree->GetFirstChild(category); child.IsOk();
             child = m_tree->GetNextSibling(child))
            m_tree->CheckItem(child, state);
        return;
    }
}

void ImportExportDialog::OnCharHook(wxKeyEvent& event) {
    // In the tree, Enter would toggle the row's check box; as in any dialog it presses OK. On a
    // button it presses that button.
    const int key = event.GetKeyCode();
    wxButton* ok = dynamic_cast<wxButton*>(FindWindow(wxID_OK));
    // Enter is left to other handlers when a modifier is held, when OK is missing or disabled, or
    // when a button has focus, which then handles Enter itself.
    if ((key != WXK_RETURN && key != WXK_NUMPAD_ENTER) || event.HasAnyModifiers() || !ok ||
        !ok->IsEnabled() || dynamic_cast<wxButton*>(FindFocus())) {
        event.Skip();
        return;
    }
    // Sends the same event a click would, so OnOK runs with all its checks.
    wxCommandEvent press(wxEVT_BUTTON, wxID_OK);
    press.SetEventObject(ok);
    ok->GetEventHandler()->ProcessEvent(press);
}

void ImportExportDialog::OnOK(wxCommandEvent& event) {
    wxWeakRef<ImportExportDialog> self(this);
    if (m_export) {
        // The dialog closes whatever happened in the export.
        WriteExportFile();
        if (self && !IsGoingAway()) event.Skip();
        return;
    }
    const int answer =
        wxMessageBox(_("Importing this data will overwrite any existing data for the selected "
                       "items!\n\nDo you want to continue?"),
                     _("Warning"), wxYES_NO | wxNO_DEFAULT | wxCENTRE | wxICON_EXCLAMATION, this);
    // Not skipping keeps the dialog open after No, or does nothing further if the dialog is going
    // away.
    if (!self || IsGoingAway() || answer != wxYES) return;
    // A stopped import keeps the dialog open so the selection can be changed.
    if (ApplyImport() && self && !IsGoingAway()) event.Skip();
}

bool ImportExportDialog::IsGoingAway() const {
    // Either window being deleted means the dialog's own windows may be gone after any modal call.
    return IsBeingDeleted() || (GetParent() && GetParent()->IsBeingDeleted());
}

// ---- Import and export --------------------------------------------------------------------------

std::vector<ExchangeCategory> ImportExportDialog::Selection() const {
    std::vector<ExchangeCategory> selection;
    // Built in kind order, whatever order the fill used; kinds never filled are skipped.
    for (uint32_t kind = 0; kind < ExchangeKindCount; ++kind) {
        const wxTreeListItem category = m_categories[kind];
        if (!category.IsOk()) continue;
        ExchangeCategory out;
        out.kind = static_cast<ExchangeKind>(kind);
        for (wxTreeListItem child = m_tree->GetFirstChild(category); child.IsOk();
             child = m_tree->GetNextSibling(child)) {
            const ImportExportClientData* data =
                static_cast<ImportExportClientData*>(m_tree->GetItemData(child));
            if (!data) continue;
            ExchangeItem item = data->GetItem();
            // An undetermined box counts as checked.
            item.checked = m_tree->GetCheckedState(child) != wxCHK_UNCHECKED;
            out.items.push_back(item);
        }
        selection.push_back(out);
    }
    return selection;
}

bool ImportExportDialog::ApplyImport() {
    wxWeakRef<ImportExportDialog> self(this);
    wxBusyCursor busy;
    ExchangeImportHooks hooks;
    hooks.isConnected = m_isConnected;
    // Captures by reference: it is valid only while RunImport runs inside this call. Yes still
    // counts as stop once the dialog is going away.
    hooks.continueAfterFailure = [&](ExchangeKind kind, uint32_t number) {
        int answer;
        {
            // Restores the normal pointer over the box; the busy cursor returns when the block
            // ends.
            wxBusyCursorSuspender suspended;
            answer = wxMessageBox(ToWx(ExchangeImportFailureQuestion(kind, number)), _("Error"),
                                  wxYES_NO | wxNO_DEFAULT | wxCENTRE | wxICON_ERROR, this);
        }
        return answer == wxYES && self && !IsGoingAway();
    };
    // The selection is read once, before any item is stored.
    const ExchangeImportOutcome outcome = RunImport(m_document, m_profile, Selection(), hooks);
    if (outcome == ExchangeImportDisconnected && self && !IsGoingAway()) {
        // One box for the whole import, not one per item; the dialog closes, as the main window
        // no longer shows the profile.
        wxBusyCursorSuspender suspended;
        ErrorBox(this, _("Failed to import data. Device is not connected!"));
    }
    // A disconnected import still returns true, so OnOK lets the dialog close.
    return outcome != ExchangeImportStopped;
}

void ImportExportDialog::WriteExportFile() {
    wxWeakRef<ImportExportDialog> self(this);
    const wxString path = AskSaveFilePath(this, _("Export Data"), _("Data Files (*.xml)"), "xml");
    if (!self || path.empty() || IsGoingAway()) return;
    WriteExportFileTo(path);
}

bool ImportExportDialog::WriteExportFileTo(const wxString& path) {
    wxBusyCursor busy;
    PXmlTinyXml doc(PXmlStringModeWide);
    std::vector<ExchangeUnread> unread;
    const bool built = BuildExportDocument(doc, m_profile, Selection(), unread);
    // Each error box below is modal, so this must be checked after each one.
    wxWeakRef<ImportExportDialog> self(this);
    for (const ExchangeUnread& item : unread) {
        wxBusyCursorSuspender suspended;
        ErrorBox(this, ToWx(ExchangeExportFailureMessage(item.kind, item.number)));
        // Stops without saving once the dialog is going away; otherwise every unread item gets its
        // own box before the save.
        if (!self || IsGoingAway()) return false;
    }
    // Saving is tried only when the document was built. A build failure gets the same saving error
    // box.
    if (built && SaveExportDocument(doc, FromWx(path))) return true;
    wxBusyCursorSuspender suspended;
    ErrorBox(this, _("Error saving file!"));
    return false;
}
