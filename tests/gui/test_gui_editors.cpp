// The page text, simple page, alarm and calculation PID editors of the main window under Xvfb:
// the modified flags and Save's update rule, every question with its text and caption, Reset and
// Clear, the enable rules, and saving: into the cache (with the worker's tasks recorded), and end
// to end through the worker to the simulated device on loopback.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/htmllbox.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/translation.h>
#include <wx/weakref.h>

#include "app/core/device_cache.h"
#include "app/core/main_tasks.h"
#include "app/core/worker.h"
#include "app/gui/orvane_app.h"
#include "app/gui/orvane_frame.h"
#include "app/gui/string_bridge.h"
#include "devicelink/vkrj2534_search.h"
#include "tests/app/cache_records.h"
#include "tests/common/search_config.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/sim_window.h"
#include "tests/sim/sim_adapters.h"

using cachetest::DefaultPageRecord;
using cachetest::DisplayRecord;
using cachetest::SetSupportedDisplays;

namespace {

const char kCancelQuestion[] =
    "Are you sure that you want to cancel?\n\nWarning: you will lose any modifications you have made on this "
    "page.";
const char kExitQuestion[] =
    "Are you sure that you want to exit?\n\nWarning: you will lose any modifications you have made on this "
    "page.";
const char kWholePageQuestion[] =
    "This page holds more than the simple editor shows (text, further lines or fields). Saving replaces the "
    "whole page with the fields chosen here and the rest is lost.\n\nDo you want to replace the page?";
const char kLinesQuestion[] = "You are using more lines than this vehicle display supports! Some lines will "
                              "not be visible!\n\nDo you want to continue?";

std::string U8(const wxString& text) {
    return std::string(text.utf8_str().data());
}

// Announces a message box and checks its whole text when it opens.
void Expect(const char* caption, const wxString& message, long style, int answer,
            std::function<void()> whileOpen = nullptr) {
    gui::ExpectDialog({caption, message, style, answer, [message, whileOpen](wxDialog* dialog) {
                           EXPECT_EQ(U8(gui::DialogMessage(dialog)), U8(message));
                           if (whileOpen) whileOpen();
                       }});
}
void ExpectQuestion(const char* caption, const wxString& message, int answer,
                    std::function<void()> whileOpen = nullptr) {
    Expect(caption, message, wxYES_NO | wxICON_EXCLAMATION, answer, whileOpen);
}
void ExpectError(const wxString& message) {
    Expect("Error", message, wxOK | wxICON_ERROR, wxID_OK);
}

// The connection check's alert as the worker posts it: marked as the lost connection's.
PVariantArray LostConnectionAlert() {
    PVariantArray alert;
    alert.Append(PVariant(PWideString(u"Error")));
    alert.Append(PVariant(ConnectionLostMessage()));
    alert.Append(PVariant(static_cast<int64_t>(UserAlertMarkConnectionLost)));
    return alert;
}

// Its text, as the alert box shows it.
const char kLostConnection[] = "Connection to the Orvane device has been lost!";

PidInfo Pid(uint32_t number, const char* name, const char* units) {
    PidInfo p;
    std::memset(&p, 0, sizeof p);
    p.PidNumber = number;
    std::strcpy(p.Name, name);
    std::strcpy(p.Units, units);
    return p;
}

// The frame over a cache filled by the test; what the cache asks of the worker is recorded.
class EditorTest : public gui::GuiTest {
protected:
    void SetUp() override {
        gui::GuiTest::SetUp();
        ResetDeviceDataCache();
        SetWorkerTaskPoster(&Record, &posted);
        SetSupportedDisplays(VehicleDisplayHud | VehicleDisplayDic | VehicleDisplayRadio);
        AppendPidInfo(Pid(12, "Engine Speed", "rpm"));
        AppendPidInfo(Pid(13, "Vehicle Speed", "mph"));
        AppendDisplayInfo(DisplayRecord(VehicleDisplayHud, 3, 16));
        AppendDisplayInfo(DisplayRecord(VehicleDisplayDic, 2, 16));
        // The radio reports no display information.
        frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, ORVANE_FRAME_TITLE, wxDefaultPosition,
                                wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
        frame->Show(true);
        gui::Pump(20);
    }
    void TearDown() override {
        gui::GuiTest::TearDown();
        SetWorkerTaskPoster(nullptr, nullptr);
        ResetDeviceDataCache();
    }

    static void Record(void* context, const PWChar* taskName, const PVariantArray& arguments) {
        const int64_t id = arguments.GetCount() ? arguments.GetAt(0)->GetInt64() : -1;
        static_cast<std::vector<std::string>*>(context)->push_back(PWideToUtf8String(taskName).ToStd() + " " +
                                                                   std::to_string(id));
    }

    // Walks to an editor the way the list does: the list page first (which clears the flags).
    void OpenPage(uint32_t display, uint32_t page, PageType editor) {
        frame->m_profile = 1;
        frame->m_display = display;
        frame->ShowPage(PageType::Pages);
        frame->m_page = page;
        frame->ShowPage(editor);
        gui::Pump(20);
    }
    void OpenAlarm(uint32_t alarm) {
        frame->m_profile = 1;
        frame->ShowPage(PageType::Alarms);
        frame->m_alarm = alarm;
        frame->ShowPage(PageType::AlarmEditor);
        gui::Pump(20);
    }
    void OpenCalcPid(uint32_t calcPid) {
        frame->m_profile = 1;
        frame->ShowPage(PageType::CalcPids);
        frame->m_calcPid = calcPid;
        frame->ShowPage(PageType::CalcPidEditor);
        gui::Pump(20);
    }

    // The features page's row of this value opened as the list reports a click, Enter or Space;
    // returns once what it opened (with its dialogs) is done.
    void OpenRow(int value) {
        for (unsigned row = 0; row < frame->m_list->GetItemCount(); ++row) {
            if (reinterpret_cast<intptr_t>(frame->m_list->GetClientData(row)) != value) continue;
            frame->m_list->SetSelection(row);
            wxCommandEvent event(wxEVT_LISTBOX_DCLICK, ID_PAGE_LIST);
            event.SetEventObject(frame->m_list);
            event.SetInt(static_cast<int>(row));
            frame->m_list->GetEventHandler()->ProcessEvent(event);
            ASSERT_TRUE(gui::PumpUntil([&] { return !frame->m_activationQueued; }, 30000));
            return;
        }
        FAIL() << "no row " << value << " on the page";
    }
    void ShowFeatures() {
        frame->m_profile = 1;
        frame->ShowPage(PageType::Features);
        gui::Pump(20);
    }

    wxWindow* Control(int id) { return frame->FindWindow(id); }
    bool Enabled(int id) {
        frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        return Control(id)->IsEnabled();
    }
    void Press(int id) { gui::SendButton(Control(id)); }
    // What the user's pick in a choice sends.
    void Pick(wxChoice* choice, const wxString& label) {
        const int index = choice->FindString(label);
        ASSERT_NE(index, wxNOT_FOUND) << U8(label);
        choice->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetInt(index);
        event.SetEventObject(choice);
        choice->GetEventHandler()->ProcessEvent(event);
    }
    void Tick(wxCheckBox* box, bool value) {
        box->SetValue(value);
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetInt(value);
        event.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(event);
    }

    std::vector<std::string> posted;
    OrvaneFrame* frame = nullptr;
};

std::string StoredPage(uint32_t display, uint32_t page) {
    return PWideToUtf8String(GetPageDefinition(1, display, page).GetBuffer()).ToStd();
}

AlarmRecord Alarm(uint8_t mask, uint8_t beep, uint8_t duration) {
    AlarmRecord a;
    std::memset(&a, 0, sizeof a);
    a.enabled = 1;
    a.display_mask = mask;
    a.flags = 1;
    a.app_flags = 0x40;
    a.duration = duration;
    a.beep_type = beep;
    std::strcpy(a.display_text, "Shift!");
    std::strcpy(a.condition_expression, "pid(12) > 6000");
    return a;
}

// ---- Page text editors ---------------------------------------------------------------------------

TEST_F(EditorTest, TextEditorModifiedFlagAndCancel) {
    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayHud, 2, PWideString(u"{13}mph\nB")));
    posted.clear();
    OpenPage(VehicleDisplayHud, 2, PageType::TextEditor);
    EXPECT_EQ(U8(frame->m_pageText->GetValue()), "{13}mph\nB");
    EXPECT_FALSE(Enabled(ID_TEXT_SAVE));

    // Nothing changed: Cancel asks nothing.
    Press(ID_TEXT_CANCEL);
    EXPECT_EQ(frame->GetPageType(), PageType::Pages);

    OpenPage(VehicleDisplayHud, 2, PageType::TextEditor);
    frame->m_pageText->SetValue("edited");
    EXPECT_TRUE(Enabled(ID_TEXT_SAVE));
    ExpectQuestion("Confirm", kCancelQuestion, wxID_NO);
    Press(ID_TEXT_CANCEL);
    EXPECT_EQ(frame->GetPageType(), PageType::TextEditor);
    EXPECT_EQ(U8(frame->m_pageText->GetValue()), "edited");
    EXPECT_TRUE(Enabled(ID_TEXT_SAVE));

    ExpectQuestion("Confirm", kCancelQuestion, wxID_YES);
    Press(ID_TEXT_CANCEL);
    EXPECT_EQ(frame->GetPageType(), PageType::Pages);
    EXPECT_EQ(StoredPage(VehicleDisplayHud, 2), "{13}mph\nB");
    EXPECT_TRUE(posted.empty());
}

// Translators get each question as one message: a catalogue that translates the whole questions
// (and nothing of their parts) is what the questions about lost modifications show.
class MarkedCatalogue : public wxTranslationsLoader {
public:
    explicit MarkedCatalogue(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    static std::string Marked(const std::string& text) { return "<<" + text + ">>"; }

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override {
        // A GNU .mo file: the header entry (its charset), then each text with its translation.
        std::vector<std::pair<std::string, std::string>> entries = {
            {"", "Content-Type: text/plain; charset=UTF-8\n"}};
        for (const std::string& text : texts_)
            entries.push_back({text, Marked(text)});
        const uint32_t count = static_cast<uint32_t>(entries.size());
        const uint32_t originals = 28, translations = originals + 8 * count;
        uint32_t offset = translations + 8 * count;
        std::vector<uint32_t> head = {0x950412de, 0, count, originals, translations, 0, offset};
        std::vector<uint32_t> table;
        std::string strings;
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& entry : entries) {
                const std::string& text = pass == 0 ? entry.first : entry.second;
                table.push_back(static_cast<uint32_t>(text.size()));
                table.push_back(offset);
                strings += text;
                strings += '\0';
                offset += static_cast<uint32_t>(text.size() + 1);
            }
        }
        std::string data(reinterpret_cast<const char*>(head.data()), head.size() * 4);
        data.append(reinterpret_cast<const char*>(table.data()), table.size() * 4);
        data += strings;
        return wxMsgCatalog::CreateFromData(wxScopedCharBuffer::CreateNonOwned(data.data(), data.size()),
                                            domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override {
        wxArrayString languages;
        languages.Add("fr");
        return languages;
    }

private:
    std::vector<std::string> texts_;
};

TEST_F(EditorTest, EachQuestionAboutLostModificationsIsOneTranslatableMessage) {
    const std::string upgrade =
        "Are you sure that you want to upgrade the firmware?\n\nThe upgrade disconnects "
        "the device.\n\nWarning: you will lose any modifications you have made on this "
        "page.";
    struct Case {
        const char* what;
        std::string question;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"Cancel", kCancelQuestion, [&] { Press(ID_TEXT_CANCEL); }},
        {"the close", kExitQuestion, [&] { frame->Close(); }},
        {"Firmware Upgrade", upgrade, [&] { gui::SendMenu(frame, ID_MENU_FIRMWARE_UPGRADE); }},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases)
        texts.push_back(c.question);
    struct Untranslated {
        ~Untranslated() { wxTranslations::Set(nullptr); }
    } untranslated;
    wxTranslations* translations = new wxTranslations;
    translations->SetLoader(new MarkedCatalogue(texts));
    translations->SetLanguage("fr");
    wxTranslations::Set(translations);
    ASSERT_TRUE(translations->AddCatalog("orvane-test"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenPage(VehicleDisplayHud, 2, PageType::TextEditor);
        frame->m_pageText->SetValue("edited");
        ExpectQuestion("Confirm", wxString::FromUTF8(MarkedCatalogue::Marked(c.question)), wxID_NO);
        c.ask();
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        EXPECT_EQ(frame->GetPageType(), PageType::TextEditor);
    }
}

TEST_F(EditorTest, TextSaveWarnsAboutExtraLinesAndRefusesTooLongText) {
    OpenPage(VehicleDisplayHud, 3, PageType::TextEditor);
    frame->m_pageText->SetValue("a\nb\nc\n");
    ExpectQuestion("Warning", kLinesQuestion, wxID_NO);
    Press(ID_TEXT_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::TextEditor);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(StoredPage(VehicleDisplayHud, 3), "");

    // A text longer than an item can hold stays in the editor.
    frame->m_pageText->SetValue(wxString('x', 1024));
    ExpectError("This page text is too long! A page can hold at most 1023 bytes of text.");
    Press(ID_TEXT_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::TextEditor);
    EXPECT_TRUE(posted.empty());

    frame->m_pageText->SetValue("a\nb\nc\n");
    ExpectQuestion("Warning", kLinesQuestion, wxID_YES);
    Press(ID_TEXT_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::Pages);
    EXPECT_EQ(StoredPage(VehicleDisplayHud, 3), "a\nb\nc\n");
    EXPECT_EQ(posted, std::vector<std::string>{"WorkerTask_WriteUserDataItem 4371"});

    // As many lines as the display has: no question.
    OpenPage(VehicleDisplayHud, 3, PageType::TextEditor);
    frame->m_pageText->SetValue("1\n2\n3");
    Press(ID_TEXT_SAVE);
    EXPECT_EQ(StoredPage(VehicleDisplayHud, 3), "1\n2\n3");
}

TEST_F(EditorTest, ResetErasesAndReloadsTheFactoryPage) {
    AppendDefaultPageDefinition(DefaultPageRecord(VehicleDisplayHud, 1, "Speed {13}mph"));
    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayHud, 1, PWideString(u"mine")));
    posted.clear();

    OpenPage(VehicleDisplayHud, 1, PageType::TextEditor);
    frame->m_pageText->SetValue("edited");
    const char textQuestion[] = "Are you sure that you want to reset this text back to factory defaults?\n\n"
                                "Warning: this operation cannot be undone.";
    ExpectQuestion("Confirm", textQuestion, wxID_NO);
    Press(ID_TEXT_RESET);
    EXPECT_EQ(U8(frame->m_pageText->GetValue()), "edited");
    EXPECT_TRUE(posted.empty());

    ExpectQuestion("Confirm", textQuestion, wxID_YES);
    Press(ID_TEXT_RESET);
    EXPECT_EQ(frame->GetPageType(), PageType::TextEditor);
    EXPECT_EQ(U8(frame->m_pageText->GetValue()), "Speed {13}mph");
    EXPECT_FALSE(Enabled(ID_TEXT_SAVE));
    EXPECT_EQ(posted, std::vector<std::string>{"WorkerTask_EraseUserDataItem 4369"});

    // The simple editor asks about the page; erasing an item that is not stored posts nothing.
    posted.clear();
    OpenPage(VehicleDisplayHud, 1, PageType::SimpleEditor);
    ExpectQuestion("Confirm",
                   "Are you sure that you want to reset this page back to factory defaults?\n\n"
                   "Warning: this operation cannot be undone.",
                   wxID_YES);
    Press(ID_SIMPLE_RESET);
    EXPECT_EQ(frame->GetPageType(), PageType::SimpleEditor);
    EXPECT_EQ(U8(frame->m_line1LeftChoice->GetStringSelection()), "Vehicle Speed (mph)");
    EXPECT_TRUE(posted.empty());
}

TEST_F(EditorTest, SimpleEditorLoadsChoicesAndSavesTheFields) {
    ASSERT_TRUE(
        SetPageDefinition(1, VehicleDisplayDic, 4, PWideString(u"{13}mph {12}rpm\nTemp: {99}\nthird")));
    posted.clear();
    OpenPage(VehicleDisplayDic, 4, PageType::SimpleEditor);
    EXPECT_EQ(U8(frame->m_line1LeftChoice->GetStringSelection()), "Vehicle Speed (mph)");
    EXPECT_EQ(U8(frame->m_line1RightChoice->GetStringSelection()), "Engine Speed (rpm)");
    EXPECT_EQ(U8(frame->m_line2LeftChoice->GetStringSelection()), "Unknown PID");
    EXPECT_EQ(U8(frame->m_line2RightChoice->GetStringSelection()), "None");
    EXPECT_EQ(frame->m_line1LeftChoice->GetCount(), 3u);
    EXPECT_FALSE(Enabled(ID_SIMPLE_SAVE)) << "filling the choices is no edit";

    Pick(frame->m_line2RightChoice, "Engine Speed (rpm)");
    EXPECT_TRUE(Enabled(ID_SIMPLE_SAVE));
    Pick(frame->m_line1LeftChoice, "None");
    Expect("Warning", kWholePageQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_YES);
    Press(ID_SIMPLE_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::Pages);
    EXPECT_EQ(StoredPage(VehicleDisplayDic, 4), " {12}rpm\n{99} {12}rpm");
    EXPECT_EQ(posted.size(), 1u);

    // A display without display information: every choice is emptied, none is left from the page
    // before, and such a save stores the empty text.
    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayRadio, 1, PWideString(u"{13}")));
    OpenPage(VehicleDisplayRadio, 1, PageType::SimpleEditor);
    for (wxChoice* choice : {frame->m_line1LeftChoice, frame->m_line1RightChoice, frame->m_line2LeftChoice,
                             frame->m_line2RightChoice})
        EXPECT_EQ(choice->GetCount(), 0u);
    Expect("Warning", kWholePageQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_YES);
    Press(ID_SIMPLE_SAVE);
    EXPECT_EQ(StoredPage(VehicleDisplayRadio, 1), "");
}

TEST_F(EditorTest, SimpleSaveAsksBeforeReplacingWhatItDoesNotShow) {
    // Literal text and a third line on the three-line HUD, of which the simple editor shows two.
    const std::string stored = "Speed {13}mph\n{12}rpm\nthird";
    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayHud, 5, PUtf8ToWideString(stored.c_str())));
    posted.clear();
    OpenPage(VehicleDisplayHud, 5, PageType::SimpleEditor);
    Pick(frame->m_line2RightChoice, "Vehicle Speed (mph)");
    Expect("Warning", kWholePageQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_NO);
    Press(ID_SIMPLE_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::SimpleEditor) << "No keeps the editor";
    EXPECT_EQ(U8(frame->m_line2RightChoice->GetStringSelection()), "Vehicle Speed (mph)");
    EXPECT_TRUE(Enabled(ID_SIMPLE_SAVE)) << "and its change, unsaved";
    EXPECT_EQ(StoredPage(VehicleDisplayHud, 5), stored);
    EXPECT_TRUE(posted.empty());

    Expect("Warning", kWholePageQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_YES);
    Press(ID_SIMPLE_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::Pages);
    EXPECT_EQ(StoredPage(VehicleDisplayHud, 5), "{13}mph\n{12}rpm {13}mph");

    // The device's own page with literal text ("BST {1003}") asks as well; a page the simple editor
    // shows whole is saved without a question.
    AppendDefaultPageDefinition(DefaultPageRecord(VehicleDisplayDic, 6, "BST {1003}"));
    OpenPage(VehicleDisplayDic, 6, PageType::SimpleEditor);
    Pick(frame->m_line1RightChoice, "Engine Speed (rpm)");
    Expect("Warning", kWholePageQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_NO);
    Press(ID_SIMPLE_SAVE);
    EXPECT_EQ(StoredPage(VehicleDisplayDic, 6), "BST {1003}");

    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayDic, 7, PWideString(u"{13}mph {12}rpm\n{99}")));
    OpenPage(VehicleDisplayDic, 7, PageType::SimpleEditor);
    Pick(frame->m_line2RightChoice, "Engine Speed (rpm)");
    Press(ID_SIMPLE_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::Pages);
    EXPECT_EQ(StoredPage(VehicleDisplayDic, 7), "{13}mph {12}rpm\n{99} {12}rpm");
}

TEST_F(EditorTest, LookupPidShowsTheReferenceList) {
    OpenPage(VehicleDisplayHud, 1, PageType::TextEditor);
    gui::ExpectDialog({"PID Lookup", "", 0, wxID_OK, nullptr});
    Press(ID_TEXT_LOOKUP_PID);
    gui::ExpectDialog({"PID Lookup", "", 0, wxID_OK, nullptr});
    OpenAlarm(0);
    Press(ID_ALARM_LOOKUP_PID);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
}

// ---- Alarm editor --------------------------------------------------------------------------------

TEST_F(EditorTest, AlarmLoadsWithoutEditsAndSavesWhatItShowed) {
    OrvaneInfo info = GetOrvaneInfo();
    info.SupportedVehicleDisplays = VehicleDisplayHud;
    SetOrvaneInfo(info);
    ASSERT_TRUE(SetAlarm(1, 2, Alarm(7, 0, 3)));
    posted.clear();

    OpenAlarm(2);
    EXPECT_TRUE(frame->m_alarmMaskHud->IsShown());
    EXPECT_FALSE(frame->m_alarmMaskDic->IsShown());
    EXPECT_FALSE(frame->m_alarmMaskRadio->IsShown());
    EXPECT_TRUE(frame->m_alarmMaskDic->GetValue());
    EXPECT_EQ(frame->m_alarmDuration->GetValue(), 3);
    EXPECT_EQ(frame->m_alarmBeepType->GetSelection(), 0);
    EXPECT_EQ(U8(frame->m_alarmWarningText->GetValue()), "Shift!");
    EXPECT_FALSE(Enabled(ID_ALARM_SAVE)) << "check box, spin and choice setters raise no change";

    Tick(frame->m_alarmContinuous, true);
    EXPECT_TRUE(Enabled(ID_ALARM_SAVE));
    Press(ID_ALARM_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::Alarms);
    AlarmRecord saved;
    ASSERT_TRUE(GetAlarm(1, 2, saved));
    EXPECT_EQ(saved.display_mask, 7);
    EXPECT_EQ(saved.flags, 3);
    EXPECT_EQ(saved.beep_type, 2);
    EXPECT_EQ(saved.app_flags, 0);
    EXPECT_EQ(saved.duration, 3);
    EXPECT_STREQ(saved.condition_expression, "pid(12) > 6000");
    EXPECT_EQ(posted, std::vector<std::string>{"WorkerTask_WriteUserDataItem 4610"});

    // A stored duration the control cannot show is brought into range and shown as a change.
    ASSERT_TRUE(SetAlarm(1, 3, Alarm(1, 3, 0)));
    OpenAlarm(3);
    EXPECT_EQ(frame->m_alarmDuration->GetValue(), 1);
    EXPECT_EQ(frame->m_alarmBeepType->GetSelection(), 1);
    EXPECT_TRUE(Enabled(ID_ALARM_SAVE));
}

// A device that reports no display leaves the mask box with nothing to show: the box goes too
// (an empty box gets a negative height, which GTK warns about and the harness fails on), and the
// stored mask is still saved as it was.
TEST_F(EditorTest, AlarmOnADeviceWithNoDisplayHidesTheEmptyMaskBox) {
    OrvaneInfo info = GetOrvaneInfo();
    info.SupportedVehicleDisplays = 0;
    SetOrvaneInfo(info);
    ASSERT_TRUE(SetAlarm(1, 2, Alarm(5, 0, 3)));
    OpenAlarm(2);
    gui::Pump(50);
    wxStaticBoxSizer* mask = dynamic_cast<wxStaticBoxSizer*>(frame->m_alarmMaskHud->GetContainingSizer());
    ASSERT_TRUE(mask);
    EXPECT_FALSE(mask->GetStaticBox()->IsShown());
    EXPECT_FALSE(frame->m_alarmMaskHud->IsShown());
    Tick(frame->m_alarmContinuous, true);
    Press(ID_ALARM_SAVE);
    AlarmRecord saved;
    ASSERT_TRUE(GetAlarm(1, 2, saved));
    EXPECT_EQ(saved.display_mask, 5);

    // Back on a device with displays the box and its boxes come back.
    info.SupportedVehicleDisplays = VehicleDisplayHud | VehicleDisplayRadio;
    SetOrvaneInfo(info);
    OpenAlarm(2);
    gui::Pump(50);
    EXPECT_TRUE(mask->GetStaticBox()->IsShown());
    EXPECT_TRUE(frame->m_alarmMaskHud->IsShown());
    EXPECT_FALSE(frame->m_alarmMaskDic->IsShown());
    EXPECT_TRUE(frame->m_alarmMaskRadio->IsShown());
}

TEST_F(EditorTest, AlarmEnableRules) {
    OpenAlarm(0);
    const int alwaysWithEnabled[] = {ID_ALARM_MASK_HUD, ID_ALARM_MASK_DIC,   ID_ALARM_MASK_RADIO,
                                     ID_ALARM_AUDIBLE,  ID_ALARM_CONTINUOUS, ID_ALARM_WARNING_TEXT,
                                     ID_ALARM_CONDITION};
    for (int bits = 0; bits < 8; ++bits) {
        const bool enabled = bits & 1, continuous = bits & 2, audible = bits & 4;
        SCOPED_TRACE(bits);
        frame->m_alarmEnabled->SetValue(enabled);
        frame->m_alarmContinuous->SetValue(continuous);
        frame->m_alarmAudible->SetValue(audible);
        EXPECT_TRUE(Enabled(ID_ALARM_ENABLED));
        for (int id : alwaysWithEnabled)
            EXPECT_EQ(Control(id)->IsEnabled(), enabled) << id;
        EXPECT_EQ(Control(ID_ALARM_DURATION)->IsEnabled(), enabled && !continuous);
        EXPECT_EQ(Control(ID_ALARM_BEEP_TYPE)->IsEnabled(), enabled && audible);
        for (int id : {ID_ALARM_CANCEL, ID_ALARM_CLEAR, ID_ALARM_LOOKUP_PID})
            EXPECT_TRUE(Control(id)->IsEnabled()) << id;
    }
    // Leaving and entering again while the texts are disabled (GTK's text view once aborted here).
    frame->m_alarmEnabled->SetValue(false);
    gui::Pump(20);
    ASSERT_FALSE(Control(ID_ALARM_CONDITION)->IsEnabled());
    Press(ID_ALARM_CANCEL);
    EXPECT_EQ(frame->GetPageType(), PageType::Alarms);
    gui::Pump(20);
    OpenAlarm(1);
    EXPECT_FALSE(Enabled(ID_ALARM_CONDITION));
    EXPECT_EQ(U8(frame->m_alarmCondition->GetValue()), "(pid(10) >= 5500)");
}

TEST_F(EditorTest, AlarmSaveChecksTheExpressionAsStored) {
    OpenAlarm(4);
    EXPECT_EQ(U8(frame->m_alarmWarningText->GetValue()), "RPM Limit!");
    EXPECT_EQ(U8(frame->m_alarmCondition->GetValue()), "(pid(10) >= 5500)");

    frame->m_alarmCondition->SetValue("rpm > 3");
    ExpectError("Expression parsing/evaluation failed!\n\nInvalid variable 'rpm'.");
    Press(ID_ALARM_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::AlarmEditor);
    EXPECT_EQ(U8(frame->m_alarmCondition->GetValue()), "rpm > 3");

    // 200 characters would be stored cut off: refused, not checked whole.
    frame->m_alarmCondition->SetValue(wxString(' ', 189) + "pid(12) > 1");
    ExpectError("Expression parsing/evaluation failed!\n\nThe expression is longer than 199 characters.");
    Press(ID_ALARM_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::AlarmEditor);
    AlarmRecord none;
    EXPECT_FALSE(GetAlarm(1, 4, none));
    EXPECT_TRUE(posted.empty());
}

TEST_F(EditorTest, ClearShowsTheDefaults) {
    ASSERT_TRUE(SetAlarm(1, 1, Alarm(1, 3, 2)));
    posted.clear();
    OpenAlarm(1);
    const char alarmQuestion[] =
        "Are you sure that you want to clear this alarm?\n\nWarning: this operation cannot be undone.";
    ExpectQuestion("Confirm", alarmQuestion, wxID_NO);
    Press(ID_ALARM_CLEAR);
    EXPECT_EQ(U8(frame->m_alarmWarningText->GetValue()), "Shift!");
    EXPECT_TRUE(posted.empty());

    ExpectQuestion("Confirm", alarmQuestion, wxID_YES);
    Press(ID_ALARM_CLEAR);
    EXPECT_EQ(frame->GetPageType(), PageType::AlarmEditor);
    EXPECT_EQ(U8(frame->m_alarmWarningText->GetValue()), "RPM Limit!");
    EXPECT_EQ(U8(frame->m_alarmCondition->GetValue()), "(pid(10) >= 5500)");
    EXPECT_FALSE(frame->m_alarmEnabled->GetValue());
    EXPECT_FALSE(Enabled(ID_ALARM_SAVE));
    EXPECT_EQ(posted, std::vector<std::string>{"WorkerTask_EraseUserDataItem 4609"});

    // A calculation PID that is not stored: cleared silently, defaults shown.
    posted.clear();
    OpenCalcPid(6);
    ExpectQuestion("Confirm",
                   "Are you sure that you want to clear this calculation PID?\n\nWarning: this operation "
                   "cannot be undone.",
                   wxID_YES);
    Press(ID_CALCPID_CLEAR);
    EXPECT_EQ(frame->GetPageType(), PageType::CalcPidEditor);
    EXPECT_EQ(U8(frame->m_calcPidName->GetValue()), "Calc PID Name");
    EXPECT_TRUE(posted.empty());
}

// ---- Calculation PID editor ----------------------------------------------------------------------

TEST_F(EditorTest, CalcPidDefaultsCancelAndSave) {
    OpenCalcPid(0);
    EXPECT_EQ(U8(frame->m_calcPidName->GetValue()), "Calc PID Name");
    EXPECT_EQ(U8(frame->m_calcPidUnits->GetValue()), "mph");
    EXPECT_EQ(U8(frame->m_calcPidAcronym->GetValue()), "MY_PID");
    EXPECT_EQ(frame->m_calcPidPrecision->GetValue(), 1);
    EXPECT_EQ(U8(frame->m_calcPidExpression->GetValue()), "(pid(12) * 2)");
    EXPECT_FALSE(Enabled(ID_CALCPID_SAVE));

    frame->m_calcPidName->SetValue(wxString::FromUTF8("Boost \xc2\xb0"));
    EXPECT_TRUE(Enabled(ID_CALCPID_SAVE));
    ExpectQuestion("Confirm", kCancelQuestion, wxID_NO);
    Press(ID_CALCPID_CANCEL);
    EXPECT_EQ(frame->GetPageType(), PageType::CalcPidEditor);

    Press(ID_CALCPID_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::CalcPids);
    CalcPidRecord saved;
    ASSERT_TRUE(GetCalcPid(1, 0, saved));
    EXPECT_STREQ(saved.name, "Boost \xB0");
    EXPECT_EQ(saved.valid, 1);
    EXPECT_EQ(saved.flags, 0);
    EXPECT_EQ(saved.default_precision, 1);
    EXPECT_STREQ(saved.calculation_expression, "(pid(12) * 2)");
}

// ---- Text lengths and texts Save narrows --------------------------------------------------------

// What typing or pasting at the caret does: the toolkit's own insertion, then its events.
void TypeAt(wxTextCtrl* control, long position, const wxString& text) {
    control->SetInsertionPoint(position);
    control->WriteText(text);
    gui::Pump(20);
}

TEST_F(EditorTest, TextControlsTakeNoMoreThanTheirFieldsStore) {
    OpenCalcPid(0);
    TypeAt(frame->m_calcPidAcronym, 6, "ABCDEFGHIJKL");
    EXPECT_EQ(U8(frame->m_calcPidAcronym->GetValue()), "MY_PIDABC");
    TypeAt(frame->m_calcPidUnits, 3, wxString('u', 30));
    EXPECT_EQ(frame->m_calcPidUnits->GetValue(), "mph" + wxString('u', 16));
    TypeAt(frame->m_calcPidName, 0, wxString('n', 120));
    EXPECT_EQ(frame->m_calcPidName->GetValue().length(), 99u);
    // Multi-line fields too; a character beyond Latin-1 is stored as one byte ("?").
    TypeAt(frame->m_calcPidExpression, 0, wxString(wxUniChar(0x20AC), 250));
    EXPECT_EQ(frame->m_calcPidExpression->GetValue(), wxString(wxUniChar(0x20AC), 186) + "(pid(12) * 2)");

    OpenAlarm(0);
    // A paste in the middle keeps its start, and the text after it.
    TypeAt(frame->m_alarmWarningText, 4, wxString('W', 100));
    EXPECT_EQ(frame->m_alarmWarningText->GetValue(), "RPM " + wxString('W', 89) + "Limit!");
    EXPECT_EQ(frame->m_alarmWarningText->GetInsertionPoint(), 93);
    TypeAt(frame->m_alarmCondition, 17, wxString(' ', 200));
    EXPECT_EQ(frame->m_alarmCondition->GetValue(), "(pid(10) >= 5500)" + wxString(' ', 182));
    // A key typed at the limit goes no further than the text control.
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = 'x';
    key.m_uniChar = 'x';
    key.SetId(ID_ALARM_CONDITION);
    key.SetEventObject(frame->m_alarmCondition);
    EXPECT_TRUE(frame->m_alarmCondition->GetEventHandler()->ProcessEvent(key)) << "the key is taken";
    EXPECT_TRUE(Enabled(ID_ALARM_SAVE)) << "the edits that fitted count";

    // The page text holds 1023 bytes of UTF-8.
    OpenPage(VehicleDisplayHud, 1, PageType::TextEditor);
    TypeAt(frame->m_pageText, 0, wxString(wxUniChar(0xE9), 600));
    EXPECT_EQ(frame->m_pageText->GetValue(), wxString(wxUniChar(0xE9), 511));
    TypeAt(frame->m_pageText, 511, "xy");
    EXPECT_EQ(frame->m_pageText->GetValue(), wxString(wxUniChar(0xE9), 511) + "x");
}

TEST_F(EditorTest, SaveAsksBeforeStoringATextItNarrows) {
    const wxString question = wxString::FromUTF8(
        "Some text cannot be stored as it is: the device keeps only Latin-1 characters (others become \"?\") "
        "and a limited length.\n\nPID Name: \"Boost \xe2\x82\xac\" is saved as \"Boost ?\"\n\n"
        "Do you want to save it anyway?");
    OpenCalcPid(2);
    frame->m_calcPidName->SetValue(wxString::FromUTF8("Boost \xe2\x82\xac"));
    Expect("Warning", question, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_NO);
    Press(ID_CALCPID_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::CalcPidEditor) << "No keeps the editor";
    EXPECT_EQ(U8(frame->m_calcPidName->GetValue()), "Boost \xe2\x82\xac");
    EXPECT_TRUE(Enabled(ID_CALCPID_SAVE));
    CalcPidRecord none;
    EXPECT_FALSE(GetCalcPid(1, 2, none));
    EXPECT_TRUE(posted.empty());

    Expect("Warning", question, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_YES);
    Press(ID_CALCPID_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::CalcPids);
    CalcPidRecord saved;
    ASSERT_TRUE(GetCalcPid(1, 2, saved));
    EXPECT_STREQ(saved.name, "Boost ?");

    // Alarms ask too; Latin-1 text is stored as shown, without a question.
    OpenAlarm(1);
    frame->m_alarmCondition->SetValue("pid(12) > 1");
    frame->m_alarmWarningText->SetValue(wxString::FromUTF8("Caf\xc3\xa9 \xe2\x82\xac"));
    gui::ExpectDialog(
        {"Warning",
         wxString::FromUTF8("Alarm Warning Text: \"Caf\xc3\xa9 \xe2\x82\xac\" is saved as \"Caf\xc3\xa9 ?\""),
         wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_NO, nullptr});
    Press(ID_ALARM_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::AlarmEditor);
    frame->m_alarmWarningText->SetValue(wxString::FromUTF8("Caf\xc3\xa9"));
    Press(ID_ALARM_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::Alarms);
    AlarmRecord alarm;
    ASSERT_TRUE(GetAlarm(1, 1, alarm));
    EXPECT_STREQ(alarm.display_text, "Caf\xe9");
}

// ---- The window's size ---------------------------------------------------------------------------

// The windows of a sizer that are shown, the group boxes and their contents included.
void ShownWindows(wxSizer* sizer, std::vector<wxWindow*>& out) {
    if (wxStaticBoxSizer* box = dynamic_cast<wxStaticBoxSizer*>(sizer)) out.push_back(box->GetStaticBox());
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (!item->IsShown()) continue;
        if (item->GetWindow()) out.push_back(item->GetWindow());
        if (item->GetSizer()) ShownWindows(item->GetSizer(), out);
    }
}

std::string Describe(wxWindow* window) {
    return std::to_string(window->GetId()) + " \"" + U8(window->GetLabel()) + "\"";
}

// Defined with the device tests below.
void Screenshot(wxWindow* frame, const char* name);

// Every control of every editor lies inside the content panel's visible area, without scrolling,
// at the size the program opens with and at the smallest the window can be made.
TEST_F(EditorTest, EveryEditorFitsTheWindowAtItsDefaultAndMinimumSize) {
    const int display = wxDisplay::GetFromWindow(frame);
    const wxRect workArea = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea();
    EXPECT_TRUE(workArea.Contains(frame->GetRect()));
    EXPECT_GE(frame->GetSize().x, OrvaneFrameWidth);
    EXPECT_GE(frame->GetSize().y, OrvaneFrameHeight);

    struct Editor {
        std::function<void()> open;
        wxSizer* sizer;
        const char* name;
    };
    const Editor editors[] = {
        {[this] { OpenPage(VehicleDisplayHud, 1, PageType::TextEditor); }, frame->m_textEditorSizer, "text"},
        {[this] { OpenPage(VehicleDisplayHud, 1, PageType::SimpleEditor); }, frame->m_simpleEditorSizer,
         "simple"},
        {[this] { OpenAlarm(0); }, frame->m_alarmEditorSizer, "alarm"},
        {[this] { OpenCalcPid(0); }, frame->m_calcPidEditorSizer, "calc PID"},
    };
    auto expectAllVisible = [&] {
        for (const Editor& editor : editors) {
            SCOPED_TRACE(editor.name);
            editor.open();
            gui::Pump(50);
            wxScrolledWindow* panel = frame->m_contentPanel;
            EXPECT_EQ(panel->GetViewStart(), wxPoint(0, 0));
            const wxRect visible(panel->ClientToScreen(wxPoint(0, 0)), panel->GetClientSize());
            std::vector<wxWindow*> windows;
            ShownWindows(editor.sizer, windows);
            EXPECT_GE(windows.size(), 3u);
            for (wxWindow* window : windows)
                EXPECT_TRUE(visible.Contains(window->GetScreenRect()))
                    << Describe(window) << ": " << window->GetScreenRect().GetBottom() << " below "
                    << visible.GetBottom() << " or " << window->GetScreenRect().GetRight() << " right of "
                    << visible.GetRight();
        }
    };
    {
        SCOPED_TRACE("default size");
        expectAllVisible();
        OpenAlarm(0);
        Screenshot(frame, "alarm_editor_default_size");
    }
    // The user makes the window as small as it goes.
    frame->SetSize(wxSize(100, 100));
    gui::Pump(50);
    {
        SCOPED_TRACE("minimum size");
        expectAllVisible();
    }
}

TEST_F(EditorTest, OnASmallScreenTheWindowFitsAndTheEditorScrolls) {
    frame->FitToTallestEditor(wxRect(0, 0, 800, 600));
    OpenAlarm(0);
    gui::Pump(50);
    EXPECT_LE(frame->GetSize().x, 800);
    EXPECT_LE(frame->GetSize().y, 600);
    EXPECT_LE(frame->GetMinSize().y, 600);
    // Every control can be scrolled to.
    wxScrolledWindow* panel = frame->m_contentPanel;
    EXPECT_GT(panel->GetVirtualSize().y, panel->GetClientSize().y) << "the panel scrolls";
    std::vector<wxWindow*> windows;
    ShownWindows(frame->m_alarmEditorSizer, windows);
    for (wxWindow* window : windows) {
        const wxPoint at = panel->CalcUnscrolledPosition(window->GetPosition());
        EXPECT_LE(at.y + window->GetSize().y, panel->GetVirtualSize().y) << Describe(window);
    }
    Screenshot(frame, "alarm_editor_800x600");
    // Keyboard only: a control below the fold taking the focus is scrolled into view.
    Tick(frame->m_alarmEnabled, true);
    gui::Pump(50);
    wxWindow* clear = frame->FindWindow(ID_ALARM_CLEAR);
    ASSERT_TRUE(clear);
    const wxRect visible(wxPoint(0, 0), panel->GetClientSize());
    ASSERT_FALSE(visible.Contains(clear->GetRect())) << "the button must start below the fold";
    clear->SetFocus();
    gui::Pump(50);
    EXPECT_GT(panel->GetViewStart().y, 0);
    EXPECT_TRUE(visible.Contains(clear->GetRect()))
        << clear->GetRect().GetBottom() << " below " << visible.GetBottom();
    Screenshot(frame, "alarm_editor_800x600_focus_below");
}

// ---- Stores and erases the cache refuses ---------------------------------------------------------

TEST_F(EditorTest, RefusedStoresAndErasesAreReported) {
    // Page 16 and alarm 300 have no item id.
    OpenPage(VehicleDisplayHud, 16, PageType::TextEditor);
    ExpectQuestion("Confirm",
                   "Are you sure that you want to reset this text back to factory defaults?\n\n"
                   "Warning: this operation cannot be undone.",
                   wxID_YES);
    ExpectError("Failed to reset display page value!");
    Press(ID_TEXT_RESET);
    EXPECT_EQ(frame->GetPageType(), PageType::TextEditor);

    frame->m_pageText->SetValue("x");
    ExpectError("Failed to set display page value!");
    Press(ID_TEXT_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::Pages) << "the list is shown after a failed store too";

    OpenAlarm(300);
    frame->m_alarmCondition->SetValue("pid(12) > 1");
    ExpectError("Failed to set alarm value!");
    Press(ID_ALARM_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::Alarms);

    OpenCalcPid(300);
    ExpectQuestion("Confirm",
                   "Are you sure that you want to clear this calculation PID?\n\nWarning: this operation "
                   "cannot be undone.",
                   wxID_YES);
    ExpectError("Failed to clear calculation PID!");
    Press(ID_CALCPID_CLEAR);
    EXPECT_EQ(frame->GetPageType(), PageType::CalcPidEditor);
    ExpectError("Failed to set calculation PID value!");
    Press(ID_CALCPID_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::CalcPids);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(GetUserDataItemCount(), 0u);
}

// ---- A page that changes under a question --------------------------------------------------------

TEST_F(EditorTest, AnAnswerAfterTheConnectionWasLostWritesNothing) {
    ASSERT_TRUE(SetAlarm(1, 5, Alarm(1, 2, 2)));
    posted.clear();
    // The connection change shows the not-connected page while the question is open.
    auto connectionLost = [this] { frame->ShowPage(PageType::NotConnected); };

    OpenAlarm(5);
    ExpectQuestion(
        "Confirm",
        "Are you sure that you want to clear this alarm?\n\nWarning: this operation cannot be undone.",
        wxID_YES, connectionLost);
    Press(ID_ALARM_CLEAR);
    EXPECT_EQ(frame->GetPageType(), PageType::NotConnected);
    AlarmRecord still;
    EXPECT_TRUE(GetAlarm(1, 5, still));

    OpenPage(VehicleDisplayHud, 1, PageType::TextEditor);
    frame->m_pageText->SetValue("1\n2\n3\n4");
    ExpectQuestion("Warning", kLinesQuestion, wxID_YES, connectionLost);
    Press(ID_TEXT_SAVE);
    EXPECT_EQ(frame->GetPageType(), PageType::NotConnected);
    EXPECT_EQ(StoredPage(VehicleDisplayHud, 1), "");

    OpenCalcPid(2);
    frame->m_calcPidUnits->SetValue("x");
    ExpectQuestion("Confirm", kCancelQuestion, wxID_YES, connectionLost);
    Press(ID_CALCPID_CANCEL);
    EXPECT_EQ(frame->GetPageType(), PageType::NotConnected) << "not the list page of a cleared profile";
    EXPECT_TRUE(posted.empty());
}

// A lost connection ends every question and dialog of the page, as No or Cancel, before its alert
// shows, whatever the user was about to answer; after it nothing about the gone page is open.
TEST_F(EditorTest, ALostConnectionEndsThePagesQuestionsBeforeItsAlert) {
    ASSERT_TRUE(SetAlarm(1, 5, Alarm(1, 2, 2)));
    const std::string stored = "Speed {13}mph\n{12}rpm\nthird";
    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayHud, 5, PUtf8ToWideString(stored.c_str())));
    MainTasks tasks(frame);
    struct Case {
        const char* what;
        std::function<void()> open; // shows the page and presses what asks
        const char* caption;
        int userAnswer; // what the user was about to press
        int ended;      // what the dialog ends with
    };
    const Case cases[] = {
        {"cancel question",
         [&] {
             OpenPage(VehicleDisplayHud, 1, PageType::TextEditor);
             frame->m_pageText->SetValue("edited");
             Press(ID_TEXT_CANCEL);
         },
         "Confirm", wxID_YES, wxID_NO},
        {"simple editor question",
         [&] {
             OpenPage(VehicleDisplayHud, 5, PageType::SimpleEditor);
             Pick(frame->m_line2RightChoice, "Vehicle Speed (mph)");
             Press(ID_SIMPLE_SAVE);
         },
         "Warning", wxID_YES, wxID_NO},
        {"narrowing question",
         [&] {
             OpenCalcPid(2);
             frame->m_calcPidName->SetValue(wxString::FromUTF8("Boost \xe2\x82\xac"));
             Press(ID_CALCPID_SAVE);
         },
         "Warning", wxID_YES, wxID_NO},
        {"clear question",
         [&] {
             OpenAlarm(5);
             Press(ID_ALARM_CLEAR);
         },
         "Confirm", wxID_YES, wxID_NO},
        {"reset question",
         [&] {
             OpenPage(VehicleDisplayHud, 5, PageType::TextEditor);
             Press(ID_TEXT_RESET);
         },
         "Confirm", wxID_YES, wxID_NO},
        {"PID lookup",
         [&] {
             OpenAlarm(1);
             Press(ID_ALARM_LOOKUP_PID);
         },
         "PID Lookup", wxID_OK, wxID_CANCEL},
        {"import's file dialog (asked before the import dialog shows)",
         [&] {
             ShowFeatures();
             OpenRow(6);
         },
         "Import Data", wxID_OK, wxID_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wxWeakRef<wxDialog> question;
        bool alertSeen = false;
        gui::ExpectDialog({c.caption, "", 0, c.userAnswer, [&](wxDialog* dialog) {
                               question = dialog;
                               // The worker's alert, then the connection change, as they come.
                               tasks.ShowAlert(UserAlertKindError, LostConnectionAlert());
                               tasks.OnConnectionStatusChange();
                           }});
        gui::ExpectDialog({"Error", kLostConnection, wxOK | wxICON_ERROR, wxID_OK, [&](wxDialog*) {
                               alertSeen = true;
                               ASSERT_TRUE(question);
                               EXPECT_EQ(question->GetReturnCode(), c.ended)
                                   << "the question was still open under the alert";
                               EXPECT_EQ(frame->GetPageDialogs()->GetOpenCount(), 0u);
                           }});
        c.open();
        EXPECT_TRUE(alertSeen);
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        EXPECT_EQ(frame->GetPageType(), PageType::NotConnected);
        EXPECT_FALSE(frame->IsClosing());
    }
    // Nothing was written or erased.
    AlarmRecord still;
    EXPECT_TRUE(GetAlarm(1, 5, still));
    EXPECT_EQ(StoredPage(VehicleDisplayHud, 5), stored);
    CalcPidRecord none;
    EXPECT_FALSE(GetCalcPid(1, 2, none));
}

// Every action of the page runs in the scope of its dialogs, a control added to the page later too,
// however its handler is bound (a handler bound on the control runs before the event reaches the
// frame): a lost connection ends what it asks. A menu's dialog is not the page's: it stays.
TEST_F(EditorTest, EveryControlOfThePageAsksAsThePage) {
    MainTasks tasks(frame);
    OpenAlarm(5);
    const auto ask = [this](wxCommandEvent&) {
        wxMessageBox("Go on?", "Added", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, frame);
    };
    struct AskWithConnect : wxEvtHandler {
        wxWindow* parent = nullptr;
        void Ask(wxCommandEvent&) { wxMessageBox("Go on?", "Added", wxYES_NO | wxNO_DEFAULT, parent); }
    } connected;
    connected.parent = frame;
    struct Case {
        const char* what;
        std::function<void(wxButton*)> bind;
        bool nested; // on a panel inside the content panel
    };
    const Case cases[] = {
        {"bound on the frame", [&](wxButton* added) { frame->Bind(wxEVT_BUTTON, ask, added->GetId()); },
         false},
        {"bound on the control", [&](wxButton* added) { added->Bind(wxEVT_BUTTON, ask); }, false},
        {"connected on the control",
         [&](wxButton* added) {
             added->Connect(wxEVT_BUTTON, wxCommandEventHandler(AskWithConnect::Ask), nullptr, &connected);
         },
         false},
        {"bound on a control of a panel of the page",
         [&](wxButton* added) { added->Bind(wxEVT_BUTTON, ask); }, true},
    };
    wxWeakRef<wxDialog> question;
    const auto lose = [&](wxDialog* dialog) {
        question = dialog;
        tasks.ShowAlert(UserAlertKindError, LostConnectionAlert());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wxWindow* holder = c.nested ? new wxPanel(frame->m_contentPanel) : frame->m_contentPanel;
        wxButton* added = new wxButton(holder, wxWindow::NewControlId(), "Added");
        c.bind(added);
        gui::ExpectDialog({"Added", "Go on?", wxYES_NO, wxID_YES, lose});
        gui::ExpectDialog({"Error", kLostConnection, wxOK, wxID_OK, [&](wxDialog*) {
                               ASSERT_TRUE(question);
                               EXPECT_EQ(question->GetReturnCode(), wxID_NO)
                                   << "the page's question outlived it";
                           }});
        gui::SendButton(added);
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        if (c.nested)
            holder->Destroy();
        else
            added->Destroy();
    }

    // Debug > Save Techlog: its file dialog stays open (and is answered by the user).
    gui::ExpectDialog({"Save Techlog", "", 0, wxID_CANCEL, lose});
    gui::ExpectDialog({"Error", kLostConnection, wxOK, wxID_OK, [&](wxDialog*) {
                           ASSERT_TRUE(question);
                           EXPECT_EQ(question->GetReturnCode(), 0)
                               << "a menu's dialog was ended with the page";
                       }});
    gui::SendMenu(frame, ID_MENU_SAVE_TECHLOG);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
}

// A lost connection marks the page's running action whatever it is doing: one that waits between
// two questions (on the device) when the connection goes asks nothing more; pressed again, it asks
// as usual.
TEST_F(EditorTest, AnActionWaitingBetweenTwoQuestionsAsksNothingMoreOnceItsPageWent) {
    MainTasks tasks(frame);
    OpenAlarm(5);
    wxButton* added = new wxButton(frame->m_contentPanel, wxWindow::NewControlId(), "Added");
    bool loseMeanwhile = true;
    bool waited = false;
    int secondAnswer = 0;
    added->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        wxMessageBox("First?", "Added", wxYES_NO | wxNO_DEFAULT, frame);
        // The wait on the device: the worker's alert of a lost connection may come meanwhile.
        waited = false;
        frame->CallAfter([&] {
            if (loseMeanwhile) tasks.ShowAlert(UserAlertKindError, LostConnectionAlert());
            waited = true;
        });
        EXPECT_TRUE(gui::PumpUntil([&] { return waited; }, 10000));
        secondAnswer = wxMessageBox("Second?", "Added", wxYES_NO | wxNO_DEFAULT, frame);
    });
    gui::ExpectDialog({"Added", "First?", wxYES_NO, wxID_YES, nullptr});
    gui::ExpectDialog({"Error", kLostConnection, wxOK, wxID_OK, nullptr});
    gui::SendButton(added);
    EXPECT_EQ(secondAnswer, wxNO) << "the action asked again on a page that went";
    EXPECT_EQ(gui::PendingDialogCount(), 0u);

    loseMeanwhile = false;
    gui::ExpectDialog({"Added", "First?", wxYES_NO, wxID_YES, nullptr});
    gui::ExpectDialog({"Added", "Second?", wxYES_NO, wxID_YES, nullptr});
    gui::SendButton(added);
    EXPECT_EQ(secondAnswer, wxYES);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    added->Destroy();
}

// Only a page that goes with the connection ends what its actions ask. An action of the
// not-connected page that connects, or tries to, asks afterwards as usual: a connect is what it
// asked for, and its question shows and gets the user's answer.
class ConnectActionTest : public gui::SimWindowTest {};

TEST_F(ConnectActionTest, AnActionThatConnectsAsksAfterwardsAsUsual) {
    wxButton* added = new wxButton(frame->m_contentPanel, wxWindow::NewControlId(), "Added");
    int answer = 0;
    added->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        frame->ConnectToDevice(1);
        answer = wxMessageBox("Go on?", "Added", wxYES_NO | wxNO_DEFAULT, frame);
    });
    struct Case {
        const char* what;
        bool deviceAnswers;
        PageType page;
    };
    const Case cases[] = {
        {"a connect", true, PageType::Profiles},
        {"a failed connect", false, PageType::NotConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (IsDeviceConnected()) {
            ASSERT_TRUE(PostWorkerTask(WorkerTaskDisconnectFromDevice));
            ASSERT_TRUE(gui::PumpUntil(
                [&] { return frame->GetPageType() == PageType::NotConnected && Quiet(); }, 30000));
        }
        if (!c.deviceAnswers) {
            orvane::sim::Fault silent;
            silent.drop_request = true;
            model->AddFault(silent);
            gui::ExpectDialog({"Error", "Failed to open connection to Orvane device!", wxOK | wxICON_ERROR,
                               wxID_OK, nullptr});
        }
        answer = 0;
        gui::ExpectDialog({"Added", "Go on?", wxYES_NO, wxID_YES, nullptr});
        gui::SendButton(added);
        EXPECT_EQ(answer, wxYES) << "the question after the connect was answered unseen";
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        EXPECT_EQ(frame->GetPageType(), c.page);
    }
    added->Destroy();
}

// The only dialog of a page inside another: the export dialog around its file dialog, both on
// screen. A lost connection ends both (the outer one once the inner one's loop has returned: the
// toolkit ends only its innermost loop), and neither is left on screen under its alert.
TEST_F(EditorTest, ALostConnectionTakesTheExportDialogAndItsFileDialogOffTheScreenBeforeItsAlert) {
    ASSERT_TRUE(SetAlarm(1, 5, Alarm(1, 2, 2)));
    MainTasks tasks(frame);
    ShowFeatures();
    const gui::ModalRescue rescue;
    wxWeakRef<wxDialog> exportDialog, fileDialog;
    bool alertSeen = false;
    gui::ExpectDialog({"Export Orvane Data", "", 0, wxID_NONE, [&](wxDialog* shown) {
                           exportDialog = shown;
                           // The user presses OK: the file dialog opens inside it.
                           gui::WhenOnScreen(shown,
                                             [&] { gui::SendButton(exportDialog->FindWindow(wxID_OK)); });
                       }});
    gui::ExpectDialog({"Export Data", "", 0, wxID_NONE, [&](wxDialog* shown) {
                           fileDialog = shown;
                           gui::WhenOnScreen(shown, [&] {
                               EXPECT_TRUE(gui::IsOnScreen(exportDialog));
                               tasks.ShowAlert(UserAlertKindError, LostConnectionAlert());
                               tasks.OnConnectionStatusChange();
                           });
                       }});
    gui::ExpectDialog({"Error", kLostConnection, wxOK | wxICON_ERROR, wxID_OK, [&](wxDialog*) {
                           alertSeen = true;
                           ASSERT_TRUE(fileDialog && exportDialog);
                           EXPECT_FALSE(gui::IsOnScreen(fileDialog))
                               << "the file dialog shows under the alert";
                           EXPECT_FALSE(gui::IsOnScreen(exportDialog))
                               << "the export dialog shows under the alert";
                           EXPECT_EQ(fileDialog->GetReturnCode(), wxID_CANCEL);
                       }});
    OpenRow(7);
    EXPECT_TRUE(alertSeen);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_EQ(frame->GetPageType(), PageType::NotConnected);
    EXPECT_EQ(frame->GetPageDialogs()->GetOpenCount(), 0u);
    EXPECT_FALSE(exportDialog) << "the export dialog outlived its row";
}

// What a page asks after its dialogs were ended, while the action that asked them still runs, is
// answered at once and never shows: the page is gone. The export's overwrite question ends as No,
// which goes back to the file dialog; the import's error about a missing file ends as OK, which
// goes back to the file dialog too. Once the action has returned, the next page asks again.
TEST_F(EditorTest, APageThatWentAsksNothingMoreUntilItsActionReturns) {
    ASSERT_TRUE(SetAlarm(1, 5, Alarm(1, 2, 2)));
    char directory[] = "/tmp/orvane-export-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    const wxString existing = wxString(directory) + "/out.xml";
    ASSERT_TRUE(wxFile().Create(existing));
    MainTasks tasks(frame);
    const gui::ModalRescue rescue;
    const auto choose = [](const wxString& path) {
        return [path](wxDialog* dialog) {
            wxFileDialog* files = dynamic_cast<wxFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            files->SetPath(path);
            // GTK takes the folder once it has read it (an open dialog takes no missing file).
            if (files->HasFlag(wxFD_SAVE)) {
                EXPECT_TRUE(gui::PumpUntil([&] { return files->GetPath() == path; }, 10000))
                    << U8(files->GetPath());
            }
        };
    };
    const auto lose = [&](wxDialog*) {
        tasks.ShowAlert(UserAlertKindError, LostConnectionAlert());
        tasks.OnConnectionStatusChange();
    };

    ShowFeatures();
    wxWeakRef<wxDialog> exportDialog;
    gui::ExpectDialog({"Export Orvane Data", "", 0, wxID_NONE, [&](wxDialog* shown) {
                           exportDialog = shown;
                           gui::WhenOnScreen(shown,
                                             [&] { gui::SendButton(exportDialog->FindWindow(wxID_OK)); });
                       }});
    gui::ExpectDialog({"Export Data", "", 0, wxID_OK, choose(existing)});
    gui::ExpectDialog({"Confirm", "already exists", wxYES_NO, wxID_YES, lose});
    gui::ExpectDialog({"Error", kLostConnection, wxOK, wxID_OK, nullptr});
    OpenRow(7);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_EQ(wxFileName::GetSize(existing), 0u) << "the export overwrote the file";

    ShowFeatures();
    gui::ExpectDialog({"Import Data", "", 0, wxID_OK, choose(wxString(directory) + "/missing.xml")});
    gui::ExpectDialog({"Error", "Please choose an existing file.", wxOK, wxID_OK, lose});
    gui::ExpectDialog({"Error", kLostConnection, wxOK, wxID_OK, nullptr});
    OpenRow(6);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);

    // The device is back: the page asks again.
    ShowFeatures();
    gui::ExpectDialog({"Import Data", "", 0, wxID_CANCEL, nullptr});
    OpenRow(6);
    EXPECT_EQ(gui::PendingDialogCount(), 0u) << "the new page's file dialog never showed";
    wxRemoveFile(existing);
    rmdir(directory);
}

// The close's question ends with its page like the others, but the user asked to leave: the changes
// it asked about are gone with the page, so after the lost connection's alert the window closes
// (the question's ending answer, No, would otherwise have kept it, against the user's close).
TEST_F(EditorTest, ALostConnectionUnderTheExitQuestionClosesTheWindowAfterItsAlert) {
    MainTasks tasks(frame);
    OpenPage(VehicleDisplayHud, 1, PageType::TextEditor);
    frame->m_pageText->SetValue("edited");
    wxWeakRef<wxDialog> question;
    bool alertSeen = false;
    gui::ExpectDialog(
        {"Confirm", kExitQuestion, wxYES_NO | wxICON_EXCLAMATION, wxID_NO, [&](wxDialog* dialog) {
             question = dialog;
             tasks.ShowAlert(UserAlertKindError, LostConnectionAlert());
             tasks.OnConnectionStatusChange();
         }});
    gui::ExpectDialog({"Error", "Connection to the Orvane device has been lost!", wxOK | wxICON_ERROR,
                       wxID_OK, [&](wxDialog*) {
                           alertSeen = true;
                           ASSERT_TRUE(question);
                           EXPECT_EQ(question->GetReturnCode(), wxID_NO) << "the question outlived its page";
                           EXPECT_EQ(frame->GetPageDialogs()->GetOpenCount(), 0u);
                           EXPECT_FALSE(frame->IsClosing()) << "the window closed before the alert";
                       }});
    wxWeakRef<OrvaneFrame> window(frame);
    EXPECT_TRUE(frame->Close(false)) << "the user's close became a stay";
    EXPECT_TRUE(alertSeen);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_TRUE(gui::PumpUntil([&] { return !window; }, 5000)) << "the window stayed";
    frame = nullptr;
}

// ---- Against the simulated device ----------------------------------------------------------------

namespace sim = orvane::sim;

// Screenshots of the editors when ORVANE_GUI_SCREENSHOTS names a folder (looked at, not compared).
void Screenshot(wxWindow* frame, const char* name) {
    const char* folder = std::getenv("ORVANE_GUI_SCREENSHOTS");
    if (!folder) return;
    gui::Pump(200);
    const wxRect r = frame->GetScreenRect();
    const std::string command = "import -window root -crop " + std::to_string(r.width) + "x" +
                                std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
                                std::to_string(r.y) + " '" + folder + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

class EditorDeviceTest : public gui::SimWindowTest {
protected:
    void SetUp() override {
        gui::SimWindowTest::SetUp();
        if (!HasFatalFailure()) Connect();
    }
    // Pumps until the worker has carried out every write.
    void Settle() {
        ASSERT_TRUE(gui::PumpUntil([&] { return Quiet(); }, 30000));
    }
    sim::Bytes Item(uint16_t id) {
        const auto items = model->Items();
        const auto found = items.find(id);
        return found == items.end() ? sim::Bytes() : found->second;
    }
};

// The same through the application's own task host, as the worker's alert reaches it: the open
// question ends before the alert shows.
TEST_F(EditorDeviceTest, ALostConnectionAlertEndsTheOpenQuestion) {
    frame->m_profile = 1;
    frame->m_alarm = 2;
    frame->ShowPage(PageType::AlarmEditor);
    gui::Pump(50);
    frame->m_alarmCondition->SetValue("pid(12) > 1");
    wxWeakRef<wxDialog> question;
    bool alertSeen = false;
    gui::ExpectDialog(
        {"Confirm", "Are you sure that you want to cancel?", wxYES_NO, wxID_YES, [&](wxDialog* open) {
             question = open;
             ShowUserAlert(u"Error", ConnectionLostMessage(), UserAlertKindError,
                           UserAlertMarkConnectionLost);
             EXPECT_TRUE(gui::PumpUntil([&] { return alertSeen; }, 10000));
         }});
    gui::ExpectDialog({"Error", "Connection to the Orvane device has been lost!", wxOK | wxICON_ERROR,
                       wxID_OK, [&](wxDialog*) {
                           alertSeen = true;
                           ASSERT_TRUE(question);
                           EXPECT_EQ(question->GetReturnCode(), wxID_NO) << "the question outlived its page";
                       }});
    gui::SendButton(frame->FindWindow(ID_ALARM_CANCEL));
    EXPECT_TRUE(alertSeen);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_EQ(frame->GetPageType(), PageType::AlarmEditor) << "No keeps the editor until the page goes";
}

TEST_F(EditorDeviceTest, SavedAndClearedItemsReachTheDevice) {
    frame->m_profile = 1;
    frame->m_display = VehicleDisplayHud;
    frame->ShowPage(PageType::Pages);
    frame->m_page = 2;

    // Page 2 of the HUD in the simple editor: the first field of line 1 becomes the vehicle speed.
    frame->ShowPage(PageType::SimpleEditor);
    gui::Pump(20);
    Screenshot(frame, "simple_editor");
    frame->m_line1LeftChoice->SetStringSelection("Vehicle Speed (mph)");
    frame->m_line1RightChoice->SetStringSelection("None");
    frame->m_line2LeftChoice->SetStringSelection("Engine Speed (rpm)");
    frame->m_line2RightChoice->SetStringSelection("None");
    // The device's page 2 holds literal text ("BST {1003}\nAFR {1005}").
    gui::ExpectDialog(
        {"Warning", "Do you want to replace the page?", wxYES_NO | wxNO_DEFAULT, wxID_YES, nullptr});
    gui::SendButton(frame->FindWindow(ID_SIMPLE_SAVE));
    Settle();
    const std::string page = "{13}mph\n{12}rpm";
    EXPECT_EQ(Item(0x1112), sim::Bytes(page.begin(), page.end() + 1)) << "the text and its NUL";

    // The text editor shows what the device now holds; an edit is stored as shown.
    frame->m_page = 2;
    frame->ShowPage(PageType::TextEditor);
    gui::Pump(20);
    EXPECT_EQ(U8(frame->m_pageText->GetValue()), page);
    frame->m_pageText->SetValue(wxString::FromUTF8("Temp {5} \xc2\xb0"
                                                   "F"));
    Screenshot(frame, "text_editor");
    gui::SendButton(frame->FindWindow(ID_TEXT_SAVE));
    Settle();
    const std::string text = "Temp {5} \xc2\xb0"
                             "F";
    EXPECT_EQ(Item(0x1112), sim::Bytes(text.begin(), text.end() + 1));

    // Alarm 0: the editor's defaults with the alarm switched on.
    frame->ShowPage(PageType::Alarms);
    frame->m_alarm = 0;
    frame->ShowPage(PageType::AlarmEditor);
    gui::Pump(20);
    Screenshot(frame, "alarm_editor_new");
    frame->m_alarmEnabled->SetValue(true);
    frame->m_alarmAudible->SetValue(true);
    frame->m_alarmMaskDic->SetValue(true);
    frame->m_alarmBeepType->SetSelection(1);
    frame->m_alarmWarningText->SetValue(wxString::FromUTF8("Caf\xc3\xa9 \xe2\x82\xac"));
    Screenshot(frame, "alarm_editor");
    gui::ExpectDialog({"Warning", "is saved as", wxYES_NO | wxNO_DEFAULT, wxID_YES, nullptr});
    gui::SendButton(frame->FindWindow(ID_ALARM_SAVE));
    Settle();
    EXPECT_EQ(frame->GetPageType(), PageType::Alarms);
    const sim::Bytes alarmHead = {1, 1, 2, 1, 0, 1, 3, 'C', 'a', 'f', 0xE9, ' ', '?', 0};
    const sim::Bytes alarm = Item(0x1200);
    ASSERT_GE(alarm.size(), alarmHead.size());
    EXPECT_EQ(sim::Bytes(alarm.begin(), alarm.begin() + alarmHead.size()), alarmHead);
    const std::string condition = "(pid(10) >= 5500)";
    EXPECT_EQ(sim::Bytes(alarm.begin() + alarmHead.size(), alarm.end()),
              sim::Bytes(condition.begin(), condition.end() + 1));

    // Calculation PID 3 as the editor opens it.
    frame->ShowPage(PageType::CalcPids);
    frame->m_calcPid = 3;
    frame->ShowPage(PageType::CalcPidEditor);
    gui::Pump(20);
    Screenshot(frame, "calc_pid_editor");
    gui::SendButton(frame->FindWindow(ID_CALCPID_SAVE));
    Settle();
    CalcPidRecord shown;
    ASSERT_TRUE(GetCalcPid(1, 3, shown));
    PArray<unsigned char> encoded;
    EncodeCalcPidItem(shown, encoded);
    EXPECT_EQ(Item(0x1303), sim::Bytes(encoded.ElementAt(0), encoded.ElementAt(0) + encoded.GetCount()));
    EXPECT_EQ(shown.valid, 1);
    EXPECT_STREQ(shown.name, "Calc PID Name");

    // Clear and Reset take them off the device again.
    frame->ShowPage(PageType::CalcPids);
    frame->m_calcPid = 3;
    frame->ShowPage(PageType::CalcPidEditor);
    gui::Pump(20);
    gui::ExpectDialog({"Confirm", "clear this calculation PID", wxYES_NO, wxID_YES, nullptr});
    gui::SendButton(frame->FindWindow(ID_CALCPID_CLEAR));
    frame->ShowPage(PageType::Alarms);
    frame->ShowPage(PageType::AlarmEditor);
    gui::Pump(20);
    gui::ExpectDialog({"Confirm", "clear this alarm", wxYES_NO, wxID_YES, nullptr});
    gui::SendButton(frame->FindWindow(ID_ALARM_CLEAR));
    frame->m_display = VehicleDisplayHud;
    frame->m_page = 2;
    frame->ShowPage(PageType::TextEditor);
    gui::Pump(20);
    gui::ExpectDialog({"Confirm", "reset this text", wxYES_NO, wxID_YES, nullptr});
    gui::SendButton(frame->FindWindow(ID_TEXT_RESET));
    Settle();
    EXPECT_TRUE(model->Items().empty());
    EXPECT_EQ(U8(frame->m_pageText->GetValue()), "BST {1003}\nAFR {1005}") << "the device's own page 2";
}

} // namespace
