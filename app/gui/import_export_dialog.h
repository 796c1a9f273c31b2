// The import and export dialog: a tree with check boxes of a profile's pages, alarms and
// calculation PIDs. The exchange file itself (what is written, read and stored) is the core's
// (app/core/exchange_file.h); this window maps it onto the tree and asks the questions.
//
// Filling and showing are separate so tests can drive a filled dialog without ShowModal:
// FillExport / FillImportFromFile fill it, SetupExport / SetupImport also ask for the file and
// show it modally.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <wx/dialog.h>
#include <wx/treelist.h>

#include "app/core/exchange_file.h"
#include "runtime/pxml.h"

// The item's number and, on import, its element in the dialog's document. Owned by the tree.
class ImportExportClientData : public wxClientData {
public:
    explicit ImportExportClientData(const ExchangeItem& item) : m_item(item) {}
    const ExchangeItem& GetItem() const { return m_item; }

private:
    ExchangeItem m_item;
};

class ImportExportDialog : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(ImportExportDialog);
    wxDECLARE_EVENT_TABLE();

public:
    static const long DefaultStyle =
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL;

    ImportExportDialog();
    ImportExportDialog(wxWindow* parent, wxWindowID id, const wxString& caption,
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                       long style = DefaultStyle);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = DefaultStyle);
    void CreateControls();

    // Ask for the file, fill the tree and show the dialog modally (import: not shown when the
    // file is cancelled or refused).
    void SetupImport(uint32_t profile);
    void SetupExport(uint32_t profile);

    // Filling without showing. Import: false (after the error box) when the file cannot be loaded
    // or is not an exchange file.
    bool FillImportFromFile(uint32_t profile, const wxString& path);
    void FillExport(uint32_t profile);

    void OnOK(wxCommandEvent& event);
    void OnItemChecked(wxTreeListEvent& event);
    void OnCharHook(wxKeyEvent& event);

    // Stores the checked items; false when the user stopped after a refused item.
    bool ApplyImport();
    // Asks for the file and writes the checked items.
    void WriteExportFile();
    // Writes the checked items to the path; false (after the error box) when saving failed.
    bool WriteExportFileTo(const wxString& path);

    // What the import asks before every item (default: the worker's connected flag).
    void SetConnectionCheck(const std::function<bool()>& check) { m_isConnected = check; }

    bool IsExport() const { return m_export; }
    wxTreeListCtrl* GetTree() const { return m_tree; }
    // The category's tree item; not OK when the category was not created.
    wxTreeListItem GetCategoryItem(ExchangeKind kind) const { return m_categories[kind]; }

private:
    void Init();
    void ClearTree();
    void FillTree(const std::vector<ExchangeCategory>& categories);
    // The categories and items of the tree with their current check states.
    std::vector<ExchangeCategory> Selection() const;
    // The parent or this dialog is going away: stop after a modal call.
    bool IsGoingAway() const;

    wxTreeListCtrl* m_tree;
    bool m_export;
    uint32_t m_profile;
    std::function<bool()> m_isConnected;
    wxTreeListItem m_categories[ExchangeKindCount];
    // The imported file; the tree's client data point into it.
    PXmlPugiXml m_document;
};
