// Import and export of a profile's pages, alarms and calculation PIDs.
#include "app/gui/orvane_frame.h"

void OrvaneFrame::ImportData() {}
void OrvaneFrame::ExportData() {}
