// GUI test harness: every GUI test binary links it (it has the binary's main).
//
// - Each test process starts its own Xvfb (-displayfd, so parallel CTest runs never race for a
//   display number) and initialises wxWidgets the first time a GuiTest fixture runs, so listing
//   the tests needs no display.
// - wx asserts are on and each one fails the running test.
// - A permanent modal-dialog hook answers the dialogs a test announced with ExpectDialog (checking
//   caption, message and style) and fails the test on any other dialog, which is then not shown:
//   a stray dialog never hangs a run. Every Yes/No question must default to No. The hook is asked
//   after the program's own hooks, as the user is in production: a dialog a program hook answers
//   (the page's dialogs while they end) never reaches it.
// - Windows are driven by events processed or posted the way the toolkit sends them; Pump and
//   PumpUntil run the toolkit's events and idle handling for a bounded time.
//
//   class MyWindowTest : public gui::GuiTest {};
//   TEST_F(MyWindowTest, Something) {
//       gui::ExpectDialog({"Warning", "Do you want", wxYES_NO, wxID_NO});
//       gui::SendMenu(frame, ID_MENU_REFORMAT);
//   }
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/window.h>

namespace gui {

// One expected modal dialog.
struct DialogExpectation {
    wxString caption;         // the title, exactly
    wxString messageContains; // for message boxes: a part of the message ("" checks nothing)
    long styleBits = 0;       // bits that the message box style must have (0 checks nothing)
    int answer = wxID_OK;     // what ShowModal returns (unless the program ended the dialog meanwhile:
                              // then its return code); the dialog itself is never shown, unless
                              // the answer is wxID_NONE: then it is, and the test must end it
    // Runs while the dialog would be open (inspect the window, pump events); may be empty.
    std::function<void(wxDialog*)> whileOpen;
};

// A ctest entry's ORVANE_TEST_WAYLAND=weston: the harness starts weston (X11 back end, kiosk shell,
// an output of WestonOutputSize() pixels) on its Xvfb and the toolkit runs as its Wayland client.
// Input then goes through XTest on the Xvfb (a connection of the test's own) into weston's window.
bool OnWayland();
std::string WestonOutputSize(); // "WxH"
// GTK's display is a Wayland one.
bool OnWaylandDisplay();

void ExpectDialog(const DialogExpectation& expectation);
// Dialogs announced but not (yet) shown.
size_t PendingDialogCount();
// The full message of a message box ("" for other dialogs).
wxString DialogMessage(wxDialog* dialog);

// True while GTK shows the window (its widget visible or mapped). wx's IsShown() cannot tell: it is
// false for a native message box on screen, and true for a dialog hidden behind wx's back.
bool IsOnScreen(wxWindow* window);
// Runs action once the dialog is on screen, from the toolkit's loops (the dialog's own, for a dialog
// shown for real with the answer wxID_NONE): where a test acts on what the user sees. A dialog
// that has not shown within ms milliseconds fails the test and is ended (a wx dialog) instead.
void WhenOnScreen(wxDialog* dialog, const std::function<void()>& action, int ms = 10000);

// While one lives: a modal loop that has not ended ms milliseconds after it was made fails the test
// and is ended (then every 100 ms the next one out), so a dialog shown for real whose ending broke
// fails the test instead of hanging it.
class ModalRescue {
public:
    explicit ModalRescue(int ms = 20000);
    ~ModalRescue();
    ModalRescue(const ModalRescue&) = delete;
    ModalRescue& operator=(const ModalRescue&) = delete;

private:
    class Timer;
    std::unique_ptr<Timer> timer_;
};

// Runs the toolkit's pending events and idle handling for about ms milliseconds.
void Pump(int ms = 20);
// Pumps until the condition holds; false after ms milliseconds.
bool PumpUntil(const std::function<bool()>& condition, int ms = 10000);

// Sends the command the toolkit sends for a menu item, a button press or a list selection.
void SendMenu(wxWindow* frame, int id);
void SendButton(wxWindow* button);

// Fixture of every GUI test: the toolkit is up; dialogs announced and not shown fail the test at
// its end; windows left open are destroyed.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Runs with each idle event while set (the GUI tests' stand-in for an application's idle handler).
void SetIdleHandler(const std::function<void()>& handler);

} // namespace gui
