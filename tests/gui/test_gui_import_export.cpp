// The import and export dialog under Xvfb: the check boxes of its tree as a user toggles them, the
// export of what is checked, and the questions of an import.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/filedlg.h>

#include "app/core/device_cache.h"
#include "app/gui/import_export_dialog.h"
#include "app/gui/orvane_frame.h"
#include "tests/app/exchange_test_util.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/key_hold.h"
#include "tests/runtime/file_test_util.h"

namespace {

using exchangetest::PostedIds;

AlarmRecord Alarm(const char* text) {
    AlarmRecord a;
    std::memset(&a, 0, sizeof a);
    a.enabled = 1;
    std::strcpy(a.display_text, text);
    return a;
}

// Fixture shared by every test here: profile 1 is filled with data before each test, and one
// temporary folder holds the files each test writes and reads.
class ImportExportDialogTest : public gui::GuiTest {
protected:
    // Profile 1 gets a HUD page 2, alarms 0, 3 and 5, and calculation PID 0. No DIC page is set,
    // so the export tree has no DIC category.
    void SetUp() override {
        gui::GuiTest::SetUp();
        exchangetest::StartHudAndDicCache(&posted);
        ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayHud, 2, PWideString(u"Speed {13}")));
        // Alarm 5 alone is named "Five", so its row text, "Alarm 5 [Five]", tells it apart from
        // alarms 0 and 3.
        for (uint32_t index : {0u, 3u, 5u})
            ASSERT_TRUE(SetAlarm(1, index, Alarm(index == 5 ? "Five" : "Other")));
        CalcPidRecord pid;
        std::memset(&pid, 0, sizeof pid);
        std::strcpy(pid.name, "Boost");
        ASSERT_TRUE(SetCalcPid(1, 0, pid));
        // The setters above record ids of their own. Clearing them here means each test's checks
        // on posted.ids see only what the dialog sends.
        posted.ids.clear();
        // WriteFile and every dir.File path need the temporary folder to exist.
        ASSERT_TRUE(dir.Ok());
    }
    void TearDown() override {
        exchangetest::StopHudAndDicCache();
        gui::GuiTest::TearDown();
    }

    // The connection check is a lambda that reads `connected` each time it runs. A test can
    // therefore set it to false after the dialog is shown, and the next check sees the change.
    ImportExportDialog* NewDialog() {
        ImportExportDialog* dialog = new ImportExportDialog(nullptr, 10046, "ImportExportDialog");
        dialog->SetConnectionCheck([this] { return connected; });
        return dialog;
    }

    // A click on the item's check box: the path the toolkit takes, which raises the checked event.
    static void ClickCheckBox(wxTreeListCtrl* tree, wxTreeListItem item) {
        // Column 0 holds the check boxes. ActivateCell with an empty rectangle and no mouse event
        // toggles the cell without a click position.
        wxDataViewCtrl* view = tree->GetDataView();
        ASSERT_NE(view, nullptr);
        wxDataViewCustomRenderer* renderer =
            dynamic_cast<wxDataViewCustomRenderer*>(view->GetColumn(0)->GetRenderer());
        // ASSERT_NE in this void helper only returns from the helper. The calling test goes on,
        // with the failure recorded.
        ASSERT_NE(renderer, nullptr);
        renderer->ActivateCell(wxRect(), view->GetModel(), wxDataViewItem(item.GetID()), 0, nullptr);
    }

    // Lists only the direct children of `parent`, in tree order. The vector is empty when the item
    // has none.
    static std::vector<wxTreeListItem> Children(wxTreeListCtrl* tree, wxTreeListItem parent) {
        std::vector<wxTreeListItem> out;
        for (wxTreeListItem c = tree->GetFirstChild(parent); c.IsOk(); c = tree->GetNextSibling(c))
            out.push_back(c);
        return out;
    }

    // Finds OK by its standard id rather than by label and sends it a button event. The dialog
    // then runs its full OK path: file dialog, questions and writing.
    static void PressOk(wxDialog* dialog) {
        wxButton* ok = wxDynamicCast(dialog->FindWindow(wxID_OK), wxButton);
        ASSERT_NE(ok, nullptr);
        gui::SendButton(ok);
    }

    // Wraps `body` in a version 1 root element and returns the file's path. EXPECT_TRUE is used
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::string WriteFile(const std::string& name, const std::string& body) {
        const std::string text =
            "<orvane_configuration_data version=\"1\">" + body + "</orvane_configuration_data>\n";
        EXPECT_TRUE(testutil::WriteWhole(dir.File(name), text));
        return dir.File(name);
    }

    // Ids the running cache reports as posted to the device. Every export test expects it to stay
    // empty.
    PostedIds posted;
    bool connected = true;
    testutil::TempDir dir;
};

// FillExport(1) builds the tree from profile 1 with every item checked. A click on a category sets
// all its children to the category's new state.
TEST_F(ImportExportDialogTest, CategoryCheckAppliesToItsItemsAndExportTakesWhatIsChecked) {
    ImportExportDialog* dialog = NewDialog();
    dialog->FillExport(1);
    EXPECT_EQ(dialog->GetTitle(), "Export Orvane Data");
    wxTreeListCtrl* tree = dialog->GetTree();
    const wxTreeListItem alarms = dialog->GetCategoryItem(ExchangeKindAlarms);
    ASSERT_TRUE(alarms.IsOk());
    EXPECT_FALSE(dialog->GetCategoryItem(ExchangeKindDic).IsOk()) << "no DIC page: no category";
    const std::vector<wxTreeListItem> items = Children(tree, alarms);
    // Three children, one for each alarm set in SetUp, in the order 0, 3, 5. So items[2] is alarm
    // 5.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(tree->GetItemText(items[2]), "Alarm 5 [Five]");
    for (wxTreeListItem item : items)
        EXPECT_EQ(tree->GetCheckedState(item), wxCHK_CHECKED);

    ClickCheckBox(tree, alarms);
    EXPECT_EQ(tree->GetCheckedState(alarms), wxCHK_UNCHECKED);
    for (wxTreeListItem item : items)
        EXPECT_EQ(tree->GetCheckedState(item), wxCHK_UNCHECKED);
    // An item changes nothing else; the category stays unchecked.
    ClickCheckBox(tree, items[2]);
    EXPECT_EQ(tree->GetCheckedState(items[2]), wxCHK_CHECKED);
    EXPECT_EQ(tree->GetCheckedState(alarms), wxCHK_UNCHECKED);
    // Unchecking the calculation PIDs leaves their section out.
    ClickCheckBox(tree, dialog->GetCategoryItem(ExchangeKindCalcPids));

    // WriteExportFileTo writes straight to the given path, with no file dialog, so the test can
    // check the written text.
    ASSERT_TRUE(dialog->WriteExportFileTo(wxString::FromUTF8(dir.File("out.xml").c_str())));
    const std::string written = testutil::ReadWhole(dir.File("out.xml"));
    // After the category click and the single item click, alarm 5 is the only alarm left checked.
    // It must be the first element inside the alarms section, at this indentation.
    EXPECT_NE(written.find("<alarms revision=\"1\">\n        <alarm alarm_number=\"5\">"), std::string::npos)
        << written;
    EXPECT_EQ(written.find("alarm_number=\"0\""), std::string::npos);
    EXPECT_EQ(written.find("alarm_number=\"3\""), std::string::npos);
    // The HUD category was never clicked, so it stays checked and its section is written.
    EXPECT_NE(written.find("<hud revision=\"1\">"), std::string::npos);
    EXPECT_EQ(written.find("user_calc_pids"), std::string::npos);
    // An export only reads the cache, so nothing is posted to the device.
    EXPECT_TRUE(posted.ids.empty());
}

// An item that fails to export is reported in its own error box. The file is still written with
// the items that did export.
TEST_F(ImportExportDialogTest, ExportFailuresAreShownAndTheExportGoesOn) {
    ImportExportDialog* dialog = NewDialog();
    dialog->FillExport(1);
    // Alarm 3 can no longer be read when the file is written.
    UserDataItem broken;
    // The id names alarm 3 of profile 1. The bytes stored under that id replace the alarm set in
    // SetUp.
    broken.id = MakeUserDataItemId(1, UserDataItemTypeAlarm, 3);
    const unsigned char wrongVersion[] = {7};
    broken.SetBytes(wrongVersion, sizeof wrongVersion);
    ASSERT_TRUE(SetUserDataItem(broken));

    // Expectations are queued before the call that shows the boxes. They are answered in the order
    // they were queued.
    gui::ExpectDialog({"Error", "Failed to export alarm 3!", wxOK | wxICON_ERROR, wxID_OK, nullptr});
    ASSERT_TRUE(dialog->WriteExportFileTo(wxString::FromUTF8(dir.File("out.xml").c_str())));
    const std::string written = testutil::ReadWhole(dir.File("out.xml"));
    EXPECT_NE(written.find("alarm_number=\"5\""), std::string::npos);
    EXPECT_EQ(written.find("alarm_number=\"3\""), std::string::npos);

    // Each write reads the items again, so alarm 3 fails again. On Linux, writing to /dev/full
    // fails, which brings the second error box, and the call returns false.
    gui::ExpectDialog({"Error", "Failed to export alarm 3!", wxOK | wxICON_ERROR, wxID_OK, nullptr});
    gui::ExpectDialog({"Error", "Error saving file!", wxOK | wxICON_ERROR, wxID_OK, nullptr});
    EXPECT_FALSE(dialog->WriteExportFileTo("/dev/full"));
    // Zero pending means every queued box was shown and answered. None is left over for a later
    // test.
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
}

TEST_F(ImportExportDialogTest, ExportOkWithTheFileDialogCancelledClosesWithoutWriting) {
    ImportExportDialog* dialog = NewDialog();
    dialog->FillExport(1);
    dialog->Show();
    // The file dialog is cancelled. OK then ends the export without writing and hides the dialog.
    gui::ExpectDialog({"Export Data", "", 0, wxID_CANCEL, nullptr});
    PressOk(dialog);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_FALSE(dialog->IsShown());
}

// No to "already exists" goes back to the file dialog with the chosen name (the export is not over,
// as with GTK's own question); cancelling it there writes nothing and closes the dialog.
TEST_F(ImportExportDialogTest, DecliningToOverwriteGoesBackToTheFileDialogWithTheName) {
    const std::string existing = dir.File("out.xml");
    ASSERT_TRUE(testutil::WriteWhole(existing, "kept"));
    // A name typed without an extension is saved with .xml added, so it collides with `existing`.
    const wxString typed = wxString::FromUTF8(dir.File("out").c_str()); // saved as out.xml
    ImportExportDialog* dialog = NewDialog();
    dialog->FillExport(1);
    dialog->Show();
    gui::ExpectDialog({"Export Data", "", 0, wxID_OK, [&](wxDialog* shown) {
                           wxFileDialog* files = dynamic_cast<wxFileDialog*>(shown);
                           ASSERT_NE(files, nullptr);
                           files->SetPath(typed);
                           // GTK takes the folder once it has read it.
                           EXPECT_TRUE(gui::PumpUntil([&] { return files->GetPath() == typed; }, 10000));
                       }});
    // The overwrite question has No as its default, and the test answers No.
    gui::ExpectDialog({"Confirm", "File '" + wxString::FromUTF8(existing.c_str()) + "' already exists",
                       wxYES_NO | wxNO_DEFAULT, wxID_NO, nullptr});
    // The second file dialog has to come back with the same typed name already filled in.
    gui::ExpectDialog({"Export Data", "", 0, wxID_CANCEL, [&](wxDialog* shown) {
                           wxFileDialog* files = dynamic_cast<wxFileDialog*>(shown);
                           ASSERT_NE(files, nullptr);
                           EXPECT_TRUE(gui::PumpUntil([&] { return files->GetPath() == typed; }, 10000))
                               << "the file dialog came back without the name: \"" << files->GetPath()
                               << "\"";
                       }});
    PressOk(dialog);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    // The first file's content is unchanged, so neither dialog round wrote anything.
    EXPECT_EQ(testutil::ReadWhole(existing), "kept");
    EXPECT_FALSE(dialog->IsShown());
}

// Enter in the tree presses OK, as in any dialog (the tree's own handling would toggle the row's
// check box); the checks stay as they were.
TEST_F(ImportExportDialogTest, EnterInTheTreePressesOk) {
    ImportExportDialog* dialog = NewDialog();
    dialog->FillExport(1);
    dialog->Show();
    wxTreeListCtrl* tree = dialog->GetTree();
    // Focus goes to the tree's view, not to a button. Enter is then handled by the dialog, not by
    // a focused button.
    tree->GetDataView()->SetFocus();
    gui::Pump(50);
    ASSERT_FALSE(dynamic_cast<wxButton*>(wxWindow::FindFocus())) << "the focus is on a button";
    const wxTreeListItem alarms = dialog->GetCategoryItem(ExchangeKindAlarms);
    ASSERT_TRUE(alarms.IsOk());
    tree->Select(alarms);
    gui::ExpectDialog({"Export Data", "", 0, wxID_CANCEL, nullptr});
    // A char hook event is sent straight to the dialog's handler, with the view as its source, as
    // a key typed in the tree would be.
    wxKeyEvent enter(wxEVT_CHAR_HOOK);
    enter.m_keyCode = WXK_RETURN;
    enter.SetEventObject(tree->GetDataView());
    dialog->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(gui::PendingDialogCount(), 0u) << "Enter did not press OK";
    EXPECT_FALSE(dialog->IsShown());
    // Enter left the selected category's check box as it was.
    EXPECT_EQ(tree->GetCheckedState(alarms), wxCHK_CHECKED);
}

TEST_F(ImportExportDialogTest, FilesThatAreNotExchangeFilesAreRefused) {
    ImportExportDialog* dialog = NewDialog();
    gui::ExpectDialog({"Error", "Error loading file!", wxOK | wxICON_ERROR, wxID_OK, nullptr});
    // A path that does not exist gives the bare loading error.
    EXPECT_FALSE(dialog->FillImportFromFile(1, wxString::FromUTF8(dir.File("missing.xml").c_str())));
    // The root element is right but the version is 2, and only version 1 is accepted.
    ASSERT_TRUE(testutil::WriteWhole(dir.File("v2.xml"), "<orvane_configuration_data version=\"2\"/>"));
    gui::ExpectDialog({"Error", "Invalid file data!", wxOK | wxICON_ERROR, wxID_OK, nullptr});
    EXPECT_FALSE(dialog->FillImportFromFile(1, wxString::FromUTF8(dir.File("v2.xml").c_str())));

    // Where more can be said, the reason follows on its own line.
    ASSERT_TRUE(testutil::WriteWhole(
        dir.File("latin1.xml"),
        "<orvane_configuration_data version=\"1\">\ncaf\xe9</orvane_configuration_data>"));
    gui::ExpectDialog({"Error", "Error loading file!\n\nThe file is not valid UTF-8 text (line 2).",
                       wxOK | wxICON_ERROR, wxID_OK, nullptr});
    EXPECT_FALSE(dialog->FillImportFromFile(1, wxString::FromUTF8(dir.File("latin1.xml").c_str())));
    // mkfifo makes a named pipe, which is not a regular file. That is the case the plain-files
    // rule refuses.
    ASSERT_EQ(mkfifo(dir.File("fifo.xml").c_str(), 0600), 0);
    gui::ExpectDialog({"Error", "Error loading file!\n\nOnly plain files can be imported.",
                       wxOK | wxICON_ERROR, wxID_OK, nullptr});
    EXPECT_FALSE(dialog->FillImportFromFile(1, wxString::FromUTF8(dir.File("fifo.xml").c_str())));
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
}

// Import asks one overwrite question first. After that, each item that fails asks whether to go
// on.
TEST_F(ImportExportDialogTest, ImportAsksFirstAndNoToAFailureStopsWithTheDialogOpen) {
    const std::string path =
        WriteFile("in.xml", "<radio revision=\"1\"><page_definition page_number=\"1\">r</page_definition>"
                            "</radio><alarms revision=\"1\"><alarm alarm_number=\"1\"/>"
                            "<alarm alarm_number=\"9\"/><alarm alarm_number=\"2\"/></alarms>");
    ImportExportDialog* dialog = NewDialog();
    // The import is filled for profile 2, not profile 1, which is the profile SetUp filled.
    ASSERT_TRUE(dialog->FillImportFromFile(2, wxString::FromUTF8(path.c_str())));
    EXPECT_FALSE(dialog->GetCategoryItem(ExchangeKindRadio).IsOk()) << "the device has no radio display";
    dialog->Show();

    // No to the overwrite question: nothing is written.
    gui::ExpectDialog({"Warning",
                       "Importing this data will overwrite any existing data for the selected items!",
                       wxYES_NO | wxICON_EXCLAMATION, wxID_NO, nullptr});
    PressOk(dialog);
    EXPECT_TRUE(posted.ids.empty());
    // Answering No to the first question leaves the dialog open, so OK can be pressed again.
    EXPECT_TRUE(dialog->IsShown());

    // Alarm 9 cannot be shown by the program: No stops; alarm 1 stays imported.
    gui::ExpectDialog({"Warning", "", wxYES_NO, wxID_YES, nullptr});
    gui::ExpectDialog({"Error", "Failed to import alarm 9!\n\nDo you want to continue importing?",
                       wxYES_NO | wxICON_ERROR, wxID_NO, nullptr});
    PressOk(dialog);
    // Exactly one id was posted before the No to alarm 9's error. That is the alarm imported
    // before the failure.
    EXPECT_EQ(posted.ids, std::vector<int64_t>{0x2201});
    EXPECT_TRUE(dialog->IsShown());

    // Yes goes on with alarm 2 and the dialog closes.
    posted.ids.clear();
    gui::ExpectDialog({"Warning", "", wxYES_NO, wxID_YES, nullptr});
    gui::ExpectDialog({"Error", "Failed to import alarm 9!", wxYES_NO | wxICON_ERROR, wxID_YES, nullptr});
    PressOk(dialog);
    // The second OK starts the import over, so the first id is posted again. After the Yes, alarm
    // 9 is skipped and alarm 2's id follows.
    EXPECT_EQ(posted.ids, (std::vector<int64_t>{0x2201, 0x2202}));
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
}

// Escape held on the import's overwrite question answers it No, once: its repeats must not reach the
// import dialog beneath, where Escape cancels the import.
TEST_F(ImportExportDialogTest, EscapeHeldOnTheImportQuestionLeavesTheDialogOpen) {
    const std::string path =
        WriteFile("in.xml", "<alarms revision=\"1\"><alarm alarm_number=\"1\"/></alarms>");
    ImportExportDialog* dialog = NewDialog();
    ASSERT_TRUE(dialog->FillImportFromFile(2, wxString::FromUTF8(path.c_str())));
    dialog->Show();
    // The key hold needs the dialog's window to have the keyboard. Otherwise the presses would go
    // to no window of the program.
    ASSERT_TRUE(gui::PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(dialog->GetHandle())); }, 10000))
        << "the dialog never got the keyboard";
    gui::KeyHold hold(WXK_ESCAPE);
    // wxID_NONE with a callback that starts holding Escape once the box is on screen. The box's
    // answer comes from the key, not from the harness.
    gui::ExpectDialog({"Warning", "Importing this data will overwrite", wxYES_NO, wxID_NONE,
                       [&](wxDialog* box) { gui::WhenOnScreen(box, [&] { hold.Press(); }); }});
    PressOk(dialog);
    // (With the dialog gone no window of the program would get the release.)
    const bool ended = gui::PumpUntil([&] { return hold.Ended() || !dialog->IsShown(); }, 30000);
    gui::Pump(100); // what the release brings
    EXPECT_TRUE(dialog->IsShown()) << "a repeat of Escape cancelled the import";
    EXPECT_TRUE(ended && hold.Ended()) << "the hold never ended";
    // At least kHeldPresses presses shows that Escape really repeated, so the test had repeats to
    // check.
    EXPECT_GE(hold.Presses(), gui::kHeldPresses);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_TRUE(posted.ids.empty()) << "the question was answered Yes";
    // The dialog stays open, so the test destroys it itself.
    dialog->Destroy();
}

TEST_F(ImportExportDialogTest, ImportWithoutAConnectionShowsOneErrorAndWritesNothing) {
    const std::string path =
        WriteFile("in.xml", "<alarms revision=\"1\"><alarm alarm_number=\"1\"/>"
                            "<alarm alarm_number=\"2\"/><alarm alarm_number=\"3\"/></alarms>");
    ImportExportDialog* dialog = NewDialog();
    ASSERT_TRUE(dialog->FillImportFromFile(1, wxString::FromUTF8(path.c_str())));
    dialog->Show();
    // The connection is set to false only after Show, so only the import's own check can see it.
    connected = false;
    gui::ExpectDialog({"Warning", "", wxYES_NO, wxID_YES, nullptr});
    gui::ExpectDialog(
        {"Error", "Failed to import data. Device is not connected!", wxOK | wxICON_ERROR, wxID_OK, nullptr});
    PressOk(dialog);
    // Three alarms but one error: the import stops at the first missing connection instead of
    // trying each item.
    EXPECT_TRUE(posted.ids.empty());
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
}

// The main window's rows open the dialog modally with the normal cursor and give the caller's busy
// cursor back afterwards.
TEST_F(ImportExportDialogTest, TheMainWindowOpensTheDialogAndRestoresTheBusyCursor) {
    OrvaneFrame* frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, ORVANE_FRAME_TITLE, wxDefaultPosition,
                                         wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
    frame->Show(true);
    gui::Pump(20);

    // The busy cursor is turned on before each open. The dialog must show without it and give it
    // back when it closes.
    wxBeginBusyCursor();
    bool seen = false;
    gui::ExpectDialog({"Export Orvane Data", "", 0, wxID_CANCEL, [&](wxDialog* shown) {
                           seen = true;
                           EXPECT_FALSE(wxIsBusy());
                           ImportExportDialog* dialog = wxDynamicCast(shown, ImportExportDialog);
                           ASSERT_NE(dialog, nullptr);
                           EXPECT_EQ(dialog->GetId(), ID_IMPORT_EXPORT_DIALOG);
                           EXPECT_EQ(dialog->GetParent(), frame);
                           // ExportData opens the dialog in export mode, with its standard id,
                           // parented to the frame and resizable.
                           EXPECT_TRUE(dialog->IsExport());
                           EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER | wxMAXIMIZE_BOX));
                       }});
    frame->ExportData();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(wxIsBusy());

    // Import: the file dialog comes first; cancelling it shows nothing else.
    gui::ExpectDialog({"Import Data", "", 0, wxID_CANCEL, nullptr});
    frame->ImportData();
    EXPECT_TRUE(wxIsBusy());
    // A file chosen: the dialog is titled for what it does.
    frame->m_profile = 1;
    const std::string path =
        WriteFile("in.xml", "<alarms revision=\"1\"><alarm alarm_number=\"1\"/></alarms>");
    gui::ExpectDialog({"Import Data", "", 0, wxID_OK, [&](wxDialog* shown) {
                           wxFileDialog* files = dynamic_cast<wxFileDialog*>(shown);
                           ASSERT_NE(files, nullptr);
                           files->SetPath(wxString::FromUTF8(path.c_str()));
                           // GTK selects the file once it has read the folder.
                           EXPECT_TRUE(gui::PumpUntil([&] { return !files->GetPath().empty(); }, 10000));
                       }});
    gui::ExpectDialog({"Import Data", "", 0, wxID_CANCEL, [&](wxDialog* shown) {
                           ImportExportDialog* dialog = wxDynamicCast(shown, ImportExportDialog);
                           ASSERT_NE(dialog, nullptr);
                           EXPECT_FALSE(dialog->IsExport());
                       }});
    // This time a file is chosen, so the import dialog follows the file dialog. Both expectations
    // are used up, in order.
    frame->ImportData();
    EXPECT_TRUE(wxIsBusy());
    // The busy count went back to where it was before each dialog. One wxEndBusyCursor clears it.
    wxEndBusyCursor();
    EXPECT_FALSE(wxIsBusy());
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
}

} // namespace
