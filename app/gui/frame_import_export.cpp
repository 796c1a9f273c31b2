// Import and export of a profile's pages, alarms and calculation PIDs, started from the features
// page (whose selection handler shows the busy cursor meanwhile).
#include <wx/utils.h>

#include "app/gui/import_export_dialog.h"
#include "app/gui/orvane_frame.h"

namespace {

void RunImportExportDialog(OrvaneFrame* frame, uint32_t profile, bool exporting) {
    // The dialog and its questions are shown with the normal cursor; the caller's busy cursor
    // comes back afterwards.
    const bool wasBusy = wxIsBusy();
    if (wasBusy) wxEndBusyCursor();
    {
        ImportExportDialog dialog(frame, ID_IMPORT_EXPORT_DIALOG,
                                  exporting ? _("Export Data") : _("Import Data"), wxDefaultPosition,
                                  wxSize(400, 300), ImportExportDialog::DefaultStyle);
        if (exporting)
            dialog.SetupExport(profile);
        else
            dialog.SetupImport(profile);
    }
    if (wasBusy) wxBeginBusyCursor();
}

} // namespace

void OrvaneFrame::ImportData() {
    RunImportExportDialog(this, m_profile, false);
}

void OrvaneFrame::ExportData() {
    RunImportExportDialog(this, m_profile, true);
}
