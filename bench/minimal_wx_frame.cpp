// The baseline of the windowed program's benchmarks: the smallest wx program with one frame of the
// same size, shown the same way, doing nothing.
#include <wx/app.h>
#include <wx/frame.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        wxFrame* frame =
            new wxFrame(nullptr, wxID_ANY, "Minimal wx frame", wxDefaultPosition, wxSize(800, 700));
        frame->Show(true);
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
