// orvane-config: the windowed configuration utility.
#include <wx/app.h>
#include <wx/log.h>

#include "app/gui/orvane_app.h"

// Registers OrvaneApp without generating main; the main below calls wxEntry.
wxIMPLEMENT_APP_NO_MAIN(OrvaneApp);

int main(int argc, char** argv) {
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
