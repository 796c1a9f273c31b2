// The main window's navigation under Xvfb: list rows as images in the memory file system, the
// row image cache, what each page shows, resizing, row clicks and Back, and the connect row
// against the simulated device on loopback.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/bmpbuttn.h>
#include <wx/choice.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/htmllbox.h>
#include <wx/image.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/core/device_cache.h"
#include "app/core/main_tasks.h"
#include "app/core/navigation.h"
#include "app/core/worker.h"
#include "app/core/worker_passthru.h"
#include "app/gui/frame_navigation.h"
#include "app/gui/orvane_app.h"
#include "app/gui/orvane_frame.h"
#include "app/gui/string_bridge.h"
#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534_search.h"
#include "tests/app/cache_records.h"
#include "tests/common/search_config.h"
#include "tests/gui/gui_harness.h"
#include "tests/sim/sim_adapters.h"

using cachetest::DisplayRecord;
using cachetest::SetSupportedDisplays;

namespace sim = orvane::sim;

namespace {

std::string Utf8(const wxString& s) {
    return std::string(s.utf8_str());
}

// The image stored under exactly this name, or an invalid image.
wxImage StoredImage(const wxString& name) {
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> file(fs.OpenFile(wxS("memory:") + name));
    wxImage image;
    if (file) image.LoadFile(*file->GetStream(), wxBITMAP_TYPE_PNG);
    return image;
}

// Every file in the memory file system (the test may use the wildcard search; the frame does not).
size_t MemoryFileCount() {
    wxFileSystem fs;
    size_t n = 0;
    for (wxString f = fs.FindFirst(wxS("memory:*"), wxFILE); !f.empty(); f = fs.FindNext())
        ++n;
    return n;
}

class FrameNavigation : public gui::GuiTest {
protected:
    void SetUp() override {
        gui::GuiTest::SetUp();
        SetWorkerTaskPoster(nullptr, nullptr);
        ResetDeviceDataCache();
        // A device with a HUD of 1 line and a DIC of 2 lines; the radio has no display record.
        SetSupportedDisplays(7);
        AppendDisplayInfo(DisplayRecord(1, 1, 12));
        AppendDisplayInfo(DisplayRecord(2, 2, 20));
        SetPageDefinition(2, 2, 3, u"Speed $1\nFuel $2");

        frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, wxS("Navigation test"), wxDefaultPosition,
                                wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
        frame->Show();
        // The rows are drawn again once the list has its width, on its size event (late on a busy
        // machine).
        ASSERT_TRUE(gui::PumpUntil([&] {
            return frame->m_list->GetClientSize().x > 200 && frame->m_list->GetCount() > 0 &&
                   RowHtml(0).Contains(wxString::Format("_%dx", RowWidth()));
        })) << Utf8(RowHtml(0));
        gui::Pump(100);
        // The window starts on the not-connected page with its one row, drawn at the list's width.
        ASSERT_EQ(frame->m_list->GetItemCount(), 1u);
        EXPECT_EQ(Utf8(RowHtml(0)), Utf8(Html(u"Connect to Orvane", RowWidth())));
    }
    void TearDown() override {
        gui::GuiTest::TearDown(); // destroys the window
        ResetDeviceDataCache();
    }

    void Show(PageType page, uint16_t profile = 2, uint32_t display = 2, uint32_t pageNumber = 3) {
        frame->m_profile = profile;
        frame->m_display = display;
        frame->m_page = pageNumber;
        frame->ShowPage(page);
    }
    int RowWidth() const {
        return RowImageWidth(frame->m_list->GetClientSize().x,
                             wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, frame->m_list));
    }
    // A row opened as the list reports it (click, Enter or Space), and the opening that follows.
    void Click(int row) {
        frame->m_list->SetSelection(row);
        wxCommandEvent event(wxEVT_LISTBOX_DCLICK, ID_PAGE_LIST);
        event.SetEventObject(frame->m_list);
        event.SetInt(row);
        frame->m_list->GetEventHandler()->ProcessEvent(event);
        ASSERT_TRUE(gui::PumpUntil([&] { return !frame->m_activationQueued; }, 60000));
    }
    // A key pressed in the list, as the toolkit delivers it; Press also releases it.
    void Key(int code, wxEventType type = wxEVT_KEY_DOWN) {
        wxKeyEvent event(type);
        event.m_keyCode = code;
        event.SetEventObject(frame->m_list);
        frame->m_list->GetEventHandler()->ProcessEvent(event);
    }
    void Press(int code) {
        Key(code);
        Key(code, wxEVT_KEY_UP);
    }
    // A mouse event at the middle of a row.
    void Mouse(wxEventType type, int row) {
        const wxRect rect = frame->m_list->GetItemRect(row);
        MouseAt(type, rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
    }
    // A mouse event at a point of the list, stamped as a user's quick clicks are: 60 ms apart, and a
    // double click's second press at the time of the press the toolkit sent before it.
    void MouseAt(wxEventType type, const wxPoint& point) {
        wxMouseEvent event(type);
        event.SetPosition(point);
        event.SetEventObject(frame->m_list);
        if (type != wxEVT_LEFT_DCLICK || lastMouseType_ != wxEVT_LEFT_DOWN) mouseClock_ += 60;
        event.SetTimestamp(mouseClock_);
        lastMouseType_ = type;
        frame->m_list->GetEventHandler()->ProcessEvent(event);
    }
    long mouseClock_ = 100000;
    wxEventType lastMouseType_ = wxEVT_NULL;
    // The row that the list's bottom edge cuts, with between 12 pixels and all but 12 of it showing;
    // wxNOT_FOUND when no row is cut so.
    int PartlyHiddenRow() const {
        wxSimpleHtmlListBox* list = frame->m_list;
        const int height = list->GetClientSize().y;
        for (size_t row = list->GetVisibleRowsBegin(); row < list->GetVisibleRowsEnd(); ++row) {
            const wxRect rect = list->GetItemRect(row);
            const int showing = height - rect.GetTop();
            if (rect.GetBottom() >= height && showing >= 12 && showing <= rect.height - 12)
                return static_cast<int>(row);
        }
        return wxNOT_FOUND;
    }
    // The DIC's pages, each stored as a text of `lines` lines, shown as a list that needs scrolling:
    // one of the rows the list shows is cut by its bottom edge. (The screen and the window manager
    // decide the list's height: the rows' height is chosen to fit it.)
    int ShowTallPages() {
        for (int lines : {4, 5, 3, 6, 2}) {
            PWideString text(u"Speed $1");
            for (int i = 1; i < lines; ++i)
                text += u"\nFuel $2";
            for (uint32_t k = 1; k <= 8; ++k)
                SetPageDefinition(2, 2, k, text);
            Show(PageType::EditMode);
            Show(PageType::Pages);
            gui::Pump(300); // the window manager's moves and the toolkit's late size events
            const int row = PartlyHiddenRow();
            if (row != wxNOT_FOUND) return row;
        }
        return wxNOT_FOUND;
    }
    // Runs what the list's events left to do.
    void Settle() {
        gui::Pump(50);
        ASSERT_TRUE(gui::PumpUntil([&] { return !frame->m_activationQueued; }, 60000));
    }
    void Back() { gui::SendButton(frame->m_backButton); }
    wxString Title() const { return frame->m_navigationTitle->GetLabel(); }
    // Resizes the window and waits until the list has its new width and the rows were re-rendered.
    // The list's size event comes after the panel's: on a busy machine well after it.
    void ResizeTo(int width) {
        const int listWidth = frame->m_list->GetClientSize().x;
        frame->SetSize(width, OrvaneFrameHeight);
        const auto done = [&] {
            if (frame->m_contentPanel->GetSize().x <= width - 40) return false;
            if (!frame->m_list->IsShown()) return true;
            if (frame->m_list->GetClientSize().x == listWidth) return false;
            return frame->m_closing || frame->m_list->GetCount() == 0 ||
                   RowHtml(0).Contains(wxString::Format("_%dx", RowWidth()));
        };
        EXPECT_TRUE(gui::PumpUntil(done)) << "panel " << frame->m_contentPanel->GetSize().x << ", list "
                                          << frame->m_list->GetClientSize().x;
        gui::Pump(100); // what else the resize brings (nothing, once the window is closing)
    }
    wxString RowHtml(int row) const { return frame->m_list->GetString(row); }
    // (Rows drawn for a screen of another scale factor are other images.)
    wxString Html(const PWideString& rowText, int width) const {
        const double scale = frame->GetContentScaleFactor();
        const wxString scaled =
            scale > 1 ? wxString::Format(wxS("@%d"), static_cast<int>(std::lround(scale * 100))) : wxString();
        return wxS("<center><img src=\"memory:") +
               ToWx(RowImageName(rowText, width, RowImageHeight(rowText))) + scaled + wxS("\"></center>");
    }

    OrvaneFrame* frame = nullptr;
};

TEST_F(FrameNavigation, RowsAreImagesStoredUnderTheirExactNames) {
    Show(PageType::Pages);
    ASSERT_EQ(frame->m_list->GetItemCount(), 8u);
    const int width = RowWidth();
    ASSERT_GT(width, RowImageMinWidth);

    // Page 3 holds a two-line text: three lines, 90 pixels.
    const PWideString text = u"Page 3\nSpeed $1\nFuel $2";
    EXPECT_EQ(Utf8(RowHtml(2)), Utf8(Html(text, width)));
    const wxImage image = StoredImage(ToWx(RowImageName(text, width, 90)));
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), width);
    EXPECT_EQ(image.GetHeight(), 90);
    EXPECT_TRUE(image.HasAlpha());
    // The list shows the image: the row is as high as it.
    EXPECT_GE(frame->m_list->GetItemRect(2).height, 90);
    // A row without a description is one line.
    EXPECT_EQ(StoredImage(ToWx(RowImageName(u"Page 1", width, 50))).GetHeight(), 50);
    EXPECT_LT(frame->m_list->GetItemRect(0).height, 70);
    EXPECT_GE(frame->m_list->GetItemRect(0).height, 50);
    // Each row hands its value to the click.
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(reinterpret_cast<intptr_t>(frame->m_list->GetClientData(i)), intptr_t(i + 1));
}

TEST_F(FrameNavigation, RowImagesAreReusedPerTextAndWidth) {
    Show(PageType::Pages);
    const size_t first = GetRowImageCache().GetCount();
    const size_t files = MemoryFileCount();
    const int width = RowWidth();
    Show(PageType::Pages);
    EXPECT_EQ(GetRowImageCache().GetCount(), first) << "re-showing a page draws nothing";
    EXPECT_EQ(MemoryFileCount(), files);

    ResizeTo(OrvaneFrameWidth + 180);
    const int wider = RowWidth();
    ASSERT_NE(wider, width);
    EXPECT_EQ(Utf8(RowHtml(0)), Utf8(Html(u"Page 1", wider))) << "the resize re-rendered the rows";
    const size_t afterWider = GetRowImageCache().GetCount();
    EXPECT_GE(afterWider, first + 8) << "a new width draws every row";
    EXPECT_EQ(MemoryFileCount(), files + (afterWider - first));

    ResizeTo(OrvaneFrameWidth);
    ASSERT_EQ(RowWidth(), width);
    EXPECT_EQ(Utf8(RowHtml(0)), Utf8(Html(u"Page 1", width)));
    EXPECT_EQ(GetRowImageCache().GetCount(), afterWider) << "an earlier width reuses its images";

    // Once the window is closing a resize draws nothing.
    frame->m_closing = true;
    ResizeTo(OrvaneFrameWidth + 100);
    EXPECT_EQ(Utf8(RowHtml(0)), Utf8(Html(u"Page 1", width)));
    EXPECT_EQ(GetRowImageCache().GetCount(), afterWider);
}

TEST_F(FrameNavigation, NamesThatLookLikePatternsOrMarkupGetTheirOwnImages) {
    const wxString ab = frame->RenderListItemHtml(wxS("AB"), 300);
    const wxString star = frame->RenderListItemHtml(wxS("A*"), 300);
    EXPECT_EQ(Utf8(ab), "<center><img src=\"memory:AB_300x50\"></center>");
    EXPECT_EQ(Utf8(star), "<center><img src=\"memory:A*_300x50\"></center>");
    EXPECT_TRUE(StoredImage(wxS("AB_300x50")).IsOk());
    EXPECT_TRUE(StoredImage(wxS("A*_300x50")).IsOk()) << "\"A*\" found \"AB\"'s image instead of drawing";
    // A width below the minimum is drawn and named at the minimum.
    EXPECT_EQ(Utf8(frame->RenderListItemHtml(wxS("AB"), 0)),
              "<center><img src=\"memory:AB_100x50\"></center>");
    EXPECT_EQ(StoredImage(wxS("AB_100x50")).GetWidth(), RowImageMinWidth);

    // A page text with markup characters still shows its image.
    SetPageDefinition(2, 2, 1, u"a <b \"c\" & d");
    Show(PageType::Pages);
    EXPECT_GE(frame->m_list->GetItemRect(0).height, 70);
    EXPECT_TRUE(StoredImage(ToWx(RowImageName(u"Page 1\na <b \"c\" & d", RowWidth(), 70))).IsOk());
}

TEST_F(FrameNavigation, ImageCacheStaysBoundedAcrossWidths) {
    Show(PageType::Pages);
    const size_t baseFiles = MemoryFileCount() - GetRowImageCache().GetCount();
    for (int i = 0; i < 200; ++i) {
        // Rows take the list's width at the time the page is shown.
        frame->m_list->SetSize(300 + i, 400);
        frame->ShowPage(PageType::Pages);
        ASSERT_LE(GetRowImageCache().GetCount(), GetRowImageCache().GetCap());
    }
    EXPECT_EQ(MemoryFileCount(), baseFiles + GetRowImageCache().GetCount()) << "evicted images were freed";
    EXPECT_EQ(GetRowBitmapCount(), GetRowImageCache().GetCount()) << "evicted bitmaps were freed";
    const wxString firstWidth = ToWx(RowImageName(u"Page 1", 300, 50));
    EXPECT_FALSE(GetRowImageCache().Contains(FromWx(firstWidth)));
    EXPECT_FALSE(HasRowBitmap(firstWidth));
    gui::Pump(100);
    // Every row on screen still has its image and its bitmap.
    for (unsigned i = 0; i < frame->m_list->GetItemCount(); ++i) {
        const wxString html = RowHtml(i);
        const wxString name = html.AfterFirst(':').BeforeFirst('"');
        EXPECT_TRUE(StoredImage(name).IsOk()) << Utf8(name);
        EXPECT_TRUE(HasRowBitmap(name)) << Utf8(name);
    }
    ClearRowImages();
    EXPECT_EQ(GetRowBitmapCount(), 0u);
    EXPECT_EQ(MemoryFileCount(), baseFiles);
}

// The page list measures a kept row once per markup and width: the heights are those the toolkit's
// own list gives the same rows from their PNGs, on the first show and on the next.
TEST_F(FrameNavigation, RowHeightsMatchTheToolkitsOwnList) {
    SetPageDefinition(2, 2, 5, u"one\ntwo\nthree");
    wxSimpleHtmlListBox* plain = new wxSimpleHtmlListBox(frame->m_contentPanel, wxID_ANY, wxDefaultPosition,
                                                         frame->m_list->GetSize(), 0, nullptr, wxNO_BORDER);
    for (int pass = 0; pass < 2; ++pass) {
        Show(PageType::Pages);
        plain->SetSize(frame->m_list->GetSize());
        plain->Clear();
        for (unsigned i = 0; i < frame->m_list->GetItemCount(); ++i)
            plain->Append(RowHtml(i));
        int compared = 0;
        for (unsigned i = 0; i < frame->m_list->GetItemCount(); ++i) {
            const int height = plain->GetItemRect(i).height;
            EXPECT_EQ(frame->m_list->GetItemRect(i).height, height) << "row " << i << ", pass " << pass;
            if (height > 0) ++compared;
        }
        EXPECT_GE(compared, 4) << "rows in view";
    }
    plain->Destroy();
}

// The list draws and measures its rows from the bitmaps kept beside the PNGs; an image that is not
// one of ours still goes through the toolkit's own image handling.
TEST_F(FrameNavigation, ListRowsUseTheKeptBitmapsAndOtherImagesTheToolkit) {
    Show(PageType::Pages);
    const wxString name = RowHtml(2).AfterFirst(':').BeforeFirst('"');
    ASSERT_TRUE(HasRowBitmap(name));
    // With its PNG gone, a row of this name is still measured at the bitmap's height (the toolkit's
    // handler would show a small "missing image" icon).
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> file(fs.OpenFile(wxS("memory:") + name));
    ASSERT_TRUE(file);
    std::vector<char> png(file->GetStream()->GetLength());
    file->GetStream()->Read(png.data(), png.size());
    file.reset();
    const wxString html = RowHtml(2);
    wxMemoryFSHandler::RemoveFile(name);
    // Only the rows below, so all are in view (rows out of view have no rectangle).
    frame->m_list->Clear();
    const int row = frame->m_list->Append(html);
    EXPECT_GE(frame->m_list->GetItemRect(row).height, 90);
    wxMemoryFSHandler::AddFileWithMimeType(name, png.data(), png.size(), wxS("image/png"));

    // A PNG of the memory file system that is not a row image: decoded by the toolkit, at its size.
    wxImage other(40, 120);
    other.SetRGB(wxRect(0, 0, 40, 120), 200, 0, 0);
    wxMemoryFSHandler::AddFile(wxS("other_40x120.png"), other, wxBITMAP_TYPE_PNG);
    ASSERT_FALSE(HasRowBitmap(wxS("other_40x120.png")));
    const int otherRow = frame->m_list->Append(wxS("<center><img src=\"memory:other_40x120.png\"></center>"));
    EXPECT_GE(frame->m_list->GetItemRect(otherRow).height, 120);
    EXPECT_LT(frame->m_list->GetItemRect(otherRow).height, 140);
    // And a missing file gets the toolkit's small "missing image" icon, not a row's bitmap.
    const int missingRow =
        frame->m_list->Append(wxS("<center><img src=\"memory:no_such_row_300x90\"></center>"));
    EXPECT_LT(frame->m_list->GetItemRect(missingRow).height, 50);
    wxMemoryFSHandler::RemoveFile(wxS("other_40x120.png"));
    gui::Pump(100); // the rows are drawn
}

TEST_F(FrameNavigation, EachPageShowsItsControls) {
    struct Case {
        PageType page;
        uint32_t display;
        bool back, disconnect, list, text, simple, line1, line2, alarm, calcPid, secondary;
        const char* description;
        const char* title;
    };
    const Case cases[] = {
        {PageType::NotConnected, 2, false, false, true, false, false, false, false, false, false, false,
         "Not currently connected to the Orvane device.", ""},
        {PageType::Profiles, 2, false, true, true, false, false, false, false, false, false, false,
         "Please select a profile to edit:", ""},
        {PageType::Features, 2, true, true, true, false, false, false, false, false, false, false,
         "Please select a feature to edit:", "Profile 2"},
        {PageType::Pages, 2, true, true, true, false, false, false, false, false, false, false,
         "Please select a page to edit:", "Profile 2 -> DIC"},
        {PageType::EditMode, 2, true, true, true, false, false, false, false, false, false, false,
         "Do you want simple or advanced editing:", "Profile 2 -> DIC -> Page 3"},
        {PageType::TextEditor, 2, false, false, false, true, false, false, false, false, false, true,
         "This display supports 2 lines of text.", "Profile 2 -> DIC -> Page 3"},
        {PageType::SimpleEditor, 2, false, false, false, false, true, true, true, false, false, true,
         "This display supports 2 lines of text.", "Profile 2 -> DIC -> Page 3"},
        {PageType::SimpleEditor, 1, false, false, false, false, true, true, false, false, false, true,
         "This display supports 1 lines of text.", "Profile 2 -> HUD -> Page 3"},
        {PageType::SimpleEditor, 4, false, false, false, false, true, false, false, false, false, true,
         "This display supports 0 lines of text.", "Profile 2 -> Radio -> Page 3"},
        {PageType::Alarms, 0, true, true, true, false, false, false, false, false, false, false,
         "Please select an alarm to edit:", "Profile 2 -> Alarms"},
        {PageType::AlarmEditor, 0, false, false, false, false, false, false, false, true, false, false,
         "Editing alarm 0.", "Profile 2 -> Alarms -> Alarm 0"},
        {PageType::CalcPids, 0, true, true, true, false, false, false, false, false, false, false,
         "Please select a calculation PID to edit:", "Profile 2 -> Calculation PIDs"},
        {PageType::CalcPidEditor, 0, false, false, false, false, false, false, false, false, true, false,
         "Editing calculation PID 0.", "Profile 2 -> Calculation PIDs -> Calc PID 0"},
        {static_cast<PageType>(12), 0, true, false, true, false, false, false, false, false, false, false,
         "Unknown page!", "Profile 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.page) * 10 + static_cast<int>(c.display));
        Show(c.page, 2, c.display, 3);
        gui::Pump(20);
        EXPECT_EQ(frame->m_backButton->IsShown(), c.back);
        EXPECT_EQ(frame->m_disconnectButton->IsShown(), c.disconnect);
        EXPECT_EQ(frame->m_list->IsShown(), c.list);
        EXPECT_EQ(frame->m_pageSizer->IsShown(frame->m_textEditorSizer), c.text);
        EXPECT_EQ(frame->m_pageText->IsShown(), c.text);
        EXPECT_EQ(frame->m_pageSizer->IsShown(frame->m_simpleEditorSizer), c.simple);
        EXPECT_EQ(frame->m_line1LeftChoice->IsShown(), c.line1);
        EXPECT_EQ(frame->m_line1RightChoice->IsShown(), c.line1);
        EXPECT_EQ(frame->m_line2LeftChoice->IsShown(), c.line2);
        EXPECT_EQ(frame->m_line2RightChoice->IsShown(), c.line2);
        EXPECT_EQ(frame->m_pageSizer->IsShown(frame->m_alarmEditorSizer), c.alarm);
        EXPECT_EQ(frame->m_alarmCondition->IsShown(), c.alarm);
        EXPECT_EQ(frame->m_pageSizer->IsShown(frame->m_calcPidEditorSizer), c.calcPid);
        EXPECT_EQ(frame->m_calcPidExpression->IsShown(), c.calcPid);
        EXPECT_TRUE(frame->m_description->IsShown());
        EXPECT_EQ(Utf8(frame->m_description->GetLabel()), c.description);
        EXPECT_EQ(frame->m_secondaryDescription->IsShown(), c.secondary);
        EXPECT_EQ(Utf8(Title()), c.title);
        if (c.text) {
            // The editor moved up under the headers, not left where the hidden list was laid out.
            const int top = frame->m_pageText->GetPosition().y;
            EXPECT_GT(top, frame->m_secondaryDescription->GetPosition().y);
            EXPECT_LT(top, frame->m_secondaryDescription->GetPosition().y + 80);
        }
    }
}

TEST_F(FrameNavigation, TextEditorLoadsWithoutMarkingThePageModified) {
    Show(PageType::TextEditor);
    EXPECT_EQ(Utf8(frame->m_pageText->GetValue()), "Speed $1\nFuel $2");
    EXPECT_FALSE(frame->m_pageModified);
    EXPECT_EQ(Utf8(frame->m_secondaryDescription->GetLabel()), "Each line supports 20 characters.");

    // The user types (after the toolkit has shown the control: GTK crashes when a multiline text
    // control first shown inside a frozen window is written to before it handled its events); a
    // resize must not re-show the page and lose it.
    gui::Pump(100);
    frame->m_pageText->SetValue(wxS("edited"));
    EXPECT_TRUE(frame->m_pageModified);
    ResizeTo(OrvaneFrameWidth + 120);
    ResizeTo(OrvaneFrameWidth - 60);
    EXPECT_EQ(Utf8(frame->m_pageText->GetValue()), "edited");
    EXPECT_TRUE(frame->m_pageModified);
    EXPECT_EQ(frame->m_pageType, PageType::TextEditor);
}

TEST_F(FrameNavigation, ClicksAndBackWalkThePages) {
    Show(PageType::Profiles, 0, 0, 0);
    Click(1);
    EXPECT_EQ(frame->m_pageType, PageType::Features);
    EXPECT_EQ(Utf8(Title()), "Profile 2");
    ASSERT_EQ(frame->m_list->GetItemCount(), 7u);
    Click(1); // DIC
    EXPECT_EQ(frame->m_pageType, PageType::Pages);
    Click(2); // page 3
    EXPECT_EQ(frame->m_pageType, PageType::EditMode);
    Click(1); // advanced
    EXPECT_EQ(frame->m_pageType, PageType::TextEditor);
    EXPECT_EQ(Utf8(Title()), "Profile 2 -> DIC -> Page 3");
    EXPECT_EQ(frame->m_list->GetSelection(), wxNOT_FOUND);

    frame->ShowPage(PageType::EditMode);
    Back();
    EXPECT_EQ(frame->m_pageType, PageType::Pages);
    EXPECT_EQ(frame->m_page, 0u);
    Back();
    Click(3); // alarms: the fourth row with all three displays
    EXPECT_EQ(frame->m_pageType, PageType::Alarms);
    Click(0);
    EXPECT_EQ(Utf8(Title()), "Profile 2 -> Alarms -> Alarm 0");
    frame->ShowPage(PageType::Alarms);
    Back();
    Back();
    EXPECT_EQ(frame->m_pageType, PageType::Profiles);
    EXPECT_EQ(Utf8(Title()), "");

    // An activation without a row, and a selection alone, open nothing.
    Show(PageType::Features);
    frame->m_list->SetSelection(wxNOT_FOUND);
    wxCommandEvent none(wxEVT_LISTBOX_DCLICK, ID_PAGE_LIST);
    none.SetInt(wxNOT_FOUND);
    frame->m_list->GetEventHandler()->ProcessEvent(none);
    frame->m_list->SetSelection(1);
    wxCommandEvent selected(wxEVT_LISTBOX, ID_PAGE_LIST);
    selected.SetInt(1);
    frame->m_list->GetEventHandler()->ProcessEvent(selected);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::Features);
    EXPECT_EQ(frame->m_profile, 2);
}

// The keyboard user: the list has one current row, the selected one, from the moment a page shows;
// arrows move from it and open nothing; Enter, keypad Enter or Space open it. The mouse user: a click (press
// and release on one row) opens it, and the second click of a double click opens nothing.
TEST_F(FrameNavigation, RowsOpenOnClickEnterOrSpaceNotOnSelection) {
    // At start-up the connect row is the current one.
    EXPECT_EQ(frame->m_list->GetSelection(), 0);
    Show(PageType::Profiles, 0, 0, 0);
    EXPECT_EQ(frame->m_list->GetSelection(), 0) << "a page starts with its first row current";
    Key(WXK_UP);
    Settle();
    EXPECT_EQ(frame->m_list->GetSelection(), 0) << "Up from the first row went elsewhere";
    Key(WXK_DOWN);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::Profiles) << "Down opened a row";
    EXPECT_EQ(frame->m_list->GetSelection(), 1) << "Down did not move from the current row";
    Key(WXK_DOWN);
    Key(WXK_UP);
    Settle();
    ASSERT_EQ(frame->m_list->GetSelection(), 1);
    // Enter opens the current row. (A key held down repeats in the toolkit's own key events, below
    // the ones made here: the focus tests hold real keys.)
    Press(WXK_RETURN);
    Settle();
    ASSERT_EQ(frame->m_pageType, PageType::Features);
    EXPECT_EQ(frame->m_profile, 2);
    EXPECT_EQ(frame->m_list->GetSelection(), 0) << "the new page has no current row";
    // Enter on the page that opened acts on its first row at once.
    Press(WXK_NUMPAD_ENTER);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::Pages) << "keypad Enter on the current row did nothing";
    EXPECT_EQ(frame->m_display, 1u);
    Back();
    ASSERT_EQ(frame->m_pageType, PageType::Features);
    Press(WXK_DOWN);
    Press(WXK_SPACE);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::Pages) << "Space opened the DIC";
    EXPECT_EQ(frame->m_display, 2u);

    // A row that opens no page stays current: Enter acts on it again.
    Back();
    for (int i = 0; i < 5; ++i)
        Press(WXK_DOWN);
    ASSERT_EQ(frame->m_list->GetSelection(), 5); // "Import Data"
    for (int i = 0; i < 2; ++i) {
        gui::ExpectDialog({"Import Data", "", 0, wxID_CANCEL, nullptr});
        Press(WXK_RETURN);
        Settle();
        EXPECT_EQ(gui::PendingDialogCount(), 0u) << "press " << i;
        EXPECT_EQ(frame->m_list->GetSelection(), 5);
    }
    // Showing the page again (a resize) keeps its current row; the not-connected page (disconnect,
    // lost connection) starts on its connect row.
    frame->ShowPage(PageType::Features);
    EXPECT_EQ(frame->m_list->GetSelection(), 5);
    frame->ShowPage(PageType::NotConnected);
    EXPECT_EQ(frame->m_list->GetSelection(), 0);
    Show(PageType::Pages);

    // A press that ends on another row opens nothing; a click does.
    Mouse(wxEVT_LEFT_DOWN, 0);
    Mouse(wxEVT_LEFT_UP, 1);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::Pages);
    Mouse(wxEVT_LEFT_DOWN, 2);
    Mouse(wxEVT_LEFT_UP, 2);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::EditMode);
    EXPECT_EQ(frame->m_page, 3u);
    // A double click opens one level: its second click, on the page the first opened, neither opens
    // nor selects there (the toolkit reports its press as a double click, with or without a press
    // before it).
    Back();
    ASSERT_EQ(frame->m_pageType, PageType::Pages);
    Mouse(wxEVT_LEFT_DOWN, 1);
    Mouse(wxEVT_LEFT_UP, 1);
    Settle();
    ASSERT_EQ(frame->m_pageType, PageType::EditMode);
    Mouse(wxEVT_LEFT_DOWN, 1);
    Mouse(wxEVT_LEFT_DCLICK, 1);
    Mouse(wxEVT_LEFT_UP, 1);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::EditMode) << "the second click of a double click opened a row";
    EXPECT_EQ(frame->m_list->GetSelection(), 0) << "the second click of a double click moved the current row";
    Mouse(wxEVT_LEFT_DCLICK, 1);
    Mouse(wxEVT_LEFT_UP, 1);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::EditMode);
    // The next click is a click again.
    Mouse(wxEVT_LEFT_DOWN, 1);
    Mouse(wxEVT_LEFT_UP, 1);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::TextEditor);

    // Leaving an editor whose text had the focus: the list page takes it (Tab had no way back).
    gui::Pump(100);
    frame->m_pageText->SetFocus();
    gui::Pump(50);
    ASSERT_EQ(wxWindow::FindFocus(), frame->m_pageText);
    frame->ShowPage(PageType::EditMode);
    gui::Pump(50);
    EXPECT_EQ(wxWindow::FindFocus(), frame->m_list);
}

// A click on a row that the list's bottom edge cuts opens that row. The toolkit scrolled a row
// selected by a press wholly into view, so the release landed on another row and nothing opened. A
// press on it released on another row the user dragged to opens nothing. By the toolkit's mouse
// events, then by the pointer itself (which runs under window managers on small screens too).
TEST_F(FrameNavigation, AClickOnAPartlyHiddenRowOpensThatRow) {
    const int row = ShowTallPages();
    ASSERT_NE(row, wxNOT_FOUND) << "no list row is cut by the list's edge";
    ASSERT_GT(row, 0);
    const auto pointIn = [&](int r) {
        const wxRect rect = frame->m_list->GetItemRect(r);
        const int bottom = std::min(rect.GetBottom(), frame->m_list->GetClientSize().y - 1);
        return wxPoint(rect.x + rect.width / 2, (rect.GetTop() + bottom) / 2);
    };
    const auto expectOpened = [&](int r, const char* how) {
        EXPECT_EQ(frame->m_pageType, PageType::EditMode)
            << how << ": the click on row " << r << " opened nothing";
        EXPECT_EQ(frame->m_page, static_cast<uint32_t>(r + 1)) << how;
    };

    // Dragged off to the row above: nothing opens, and the pressed row did not move meanwhile.
    const wxPoint cut = pointIn(row), above = pointIn(row - 1);
    const wxRect before = frame->m_list->GetItemRect(row);
    MouseAt(wxEVT_LEFT_DOWN, cut);
    EXPECT_EQ(frame->m_list->GetItemRect(row), before) << "the pressed row moved away from the pointer";
    MouseAt(wxEVT_LEFT_UP, above);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::Pages) << "a press released on another row opened one";

    Show(PageType::EditMode);
    Show(PageType::Pages);
    gui::Pump(100);
    ASSERT_EQ(PartlyHiddenRow(), row);
    MouseAt(wxEVT_LEFT_DOWN, cut);
    MouseAt(wxEVT_LEFT_UP, cut);
    Settle();
    expectOpened(row, "toolkit events");

    Show(PageType::EditMode);
    Show(PageType::Pages);
    gui::Pump(300);
    ASSERT_EQ(PartlyHiddenRow(), row);
    wxUIActionSimulator pointer;
    ASSERT_TRUE(pointer.MouseMove(frame->m_list->ClientToScreen(cut)));
    gui::Pump(100);
    ASSERT_TRUE(pointer.MouseClick());
    Settle();
    expectOpened(row, "pointer");
}

// Every move key moves the current row, which shows the focus and is wholly in view, and Enter opens
// it. The toolkit's PageDown made the first row in view the current one: on a list that fits it went
// to the top, and on one that scrolls it never reached the last row.
TEST_F(FrameNavigation, MoveKeysMoveTheCurrentRowAndEnterOpensIt) {
    const auto expectCurrent = [&](int row, const char* after) {
        EXPECT_EQ(frame->m_list->GetSelection(), row) << "after " << after;
        const wxRect rect = frame->m_list->GetItemRect(frame->m_list->GetSelection());
        EXPECT_TRUE(!rect.IsEmpty() && rect.GetTop() >= 0 &&
                    rect.GetBottom() < frame->m_list->GetClientSize().y)
            << "the current row is not wholly in view after " << after;
    };
    // A list that fits.
    Show(PageType::Profiles, 0, 0, 0);
    const struct {
        int key;
        int row;
        const char* name;
    } fits[] = {{WXK_DOWN, 1, "Down"},
                {WXK_PAGEDOWN, 2, "PageDown"},
                {WXK_PAGEDOWN, 2, "PageDown"},
                {WXK_PAGEUP, 0, "PageUp"},
                {WXK_NUMPAD_PAGEDOWN, 2, "KP_PageDown"},
                {WXK_UP, 1, "Up"},
                {WXK_HOME, 0, "Home"},
                {WXK_END, 2, "End"},
                {WXK_NUMPAD_PAGEUP, 0, "KP_PageUp"},
                {WXK_NUMPAD_END, 2, "KP_End"},
                {WXK_NUMPAD_HOME, 0, "KP_Home"}};
    for (const auto& step : fits) {
        Press(step.key);
        expectCurrent(step.row, step.name);
    }
    Press(WXK_PAGEDOWN);
    Press(WXK_RETURN);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::Features);
    EXPECT_EQ(frame->m_profile, 3);

    // A list that scrolls: PageDown and PageUp go a page at a time, at least a row, to either end.
    ASSERT_NE(ShowTallPages(), wxNOT_FOUND);
    const int last = static_cast<int>(frame->m_list->GetItemCount()) - 1;
    for (int key : {WXK_PAGEDOWN, WXK_PAGEUP}) {
        const bool down = key == WXK_PAGEDOWN;
        int row = frame->m_list->GetSelection();
        ASSERT_EQ(row, down ? 0 : last);
        for (int press = 0; press < 8 && row != (down ? last : 0); ++press) {
            Press(key);
            const int now = frame->m_list->GetSelection();
            ASSERT_TRUE(down ? now > row : now < row)
                << (down ? "PageDown" : "PageUp") << " from row " << row;
            row = now;
            expectCurrent(row, down ? "PageDown" : "PageUp");
        }
        EXPECT_EQ(row, down ? last : 0);
    }
    Press(WXK_END);
    expectCurrent(last, "End");
    Press(WXK_RETURN);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::EditMode) << "Enter after End opened nothing";
    EXPECT_EQ(frame->m_page, static_cast<uint32_t>(last + 1));
}

// Closing with unsaved editor changes asks first, No by default; a lost connection still replaces
// the editor, and its alert says the change was not saved.
TEST_F(FrameNavigation, ClosingWithUnsavedChangesAsksFirst) {
    const char question[] = "Are you sure that you want to exit?";
    // Nothing changed: no question (the close itself is not carried out here: Close is vetoed below).
    Show(PageType::TextEditor);
    gui::Pump(100);
    EXPECT_FALSE(frame->HasUnsavedChanges());
    frame->m_pageText->SetValue(wxS("edited"));
    ASSERT_TRUE(frame->HasUnsavedChanges());

    // File > Exit (Alt+F4) and the close box: No keeps the window and the text.
    gui::ExpectDialog({"Confirm", question, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_NO, nullptr});
    gui::SendMenu(frame, ID_MENU_EXIT);
    gui::ExpectDialog({"Confirm", question, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_NO, nullptr});
    EXPECT_FALSE(frame->Close(false));
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_FALSE(frame->IsClosing());
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(Utf8(frame->m_pageText->GetValue()), "edited");

    // The alarm editor's own changes count too.
    Show(PageType::AlarmEditor, 2, 0, 0);
    gui::Pump(50);
    EXPECT_FALSE(frame->HasUnsavedChanges());
    frame->m_alarmModified = true;
    EXPECT_TRUE(frame->HasUnsavedChanges());

    // The connection drops: the alert that comes before the not-connected page says what was lost.
    MainTasks tasks(frame);
    PVariantArray alert;
    alert.Append(PVariant(PWideString(u"Error")));
    alert.Append(PVariant(ConnectionLostMessage()));
    alert.Append(PVariant(static_cast<int64_t>(UserAlertMarkConnectionLost)));
    gui::ExpectDialog({"Error",
                       "Connection to the Orvane device has been lost!\n\nYour unsaved changes on this "
                       "page were not saved.",
                       wxOK | wxICON_ERROR, wxID_OK, nullptr});
    tasks.ShowAlert(UserAlertKindError, alert);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);

    // Yes closes.
    gui::ExpectDialog({"Confirm", question, wxYES_NO | wxNO_DEFAULT, wxID_YES, nullptr});
    EXPECT_TRUE(frame->Close(false));
    EXPECT_TRUE(frame->IsClosing());
}

// The questions that discard or erase default to No.
TEST_F(FrameNavigation, DestructiveQuestionsDefaultToNo) {
    struct Case {
        PageType page;
        int button;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        {PageType::TextEditor, ID_TEXT_CANCEL, "Confirm", "Are you sure that you want to cancel?"},
        {PageType::TextEditor, ID_TEXT_RESET, "Confirm", ""},
        {PageType::SimpleEditor, ID_SIMPLE_RESET, "Confirm", ""},
        {PageType::AlarmEditor, ID_ALARM_CLEAR, "Confirm", ""},
        {PageType::CalcPidEditor, ID_CALCPID_CLEAR, "Confirm", ""},
        {PageType::NotConnected, ID_MENU_REFORMAT, "Warning", "reformat the data storage area"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Show(c.page, 2, c.page == PageType::TextEditor || c.page == PageType::SimpleEditor ? 2 : 0, 3);
        gui::Pump(50);
        frame->m_pageModified = true;
        gui::ExpectDialog({c.caption, c.text, wxYES_NO | wxNO_DEFAULT, wxID_NO, nullptr});
        if (c.button == ID_MENU_REFORMAT)
            gui::SendMenu(frame, c.button);
        else
            gui::SendButton(frame->FindWindow(c.button));
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        EXPECT_EQ(frame->m_pageType, c.page);
    }
    frame->m_pageModified = false;
}

// Without a running worker the connect row posts nothing and returns at once.
TEST_F(FrameNavigation, ConnectWithoutWorkerReturns) {
    ASSERT_EQ(GetWorkerRunLoop(), nullptr);
    Show(PageType::NotConnected, 0, 0, 0);
    Click(0);
    EXPECT_EQ(frame->m_pageType, PageType::NotConnected);
    EXPECT_EQ(frame->m_list->GetItemCount(), 1u);
}

// ---- The connect row against the simulated device ------------------------------------------------------

class FrameConnect : public FrameNavigation {
protected:
    void SetUp() override {
        FrameNavigation::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ResetDeviceDataCache();
        model = std::make_shared<sim::DeviceModel>();
        device = std::make_unique<sim::UdpSim>(model);
        std::string error;
        ASSERT_TRUE(device->Start(&error)) << error;
        search = orvane::test::LoopbackSearchConfig(device->Port());
        VKRJ2534SetSearchConfig(&search);
        SetWorkerPassThru(nullptr);
        loop = PRunLoopGetCurrent(false);
        tasks = std::make_unique<MainTasks>(frame);
        PWideString why;
        ASSERT_TRUE(StartApplication(loop, *tasks, 10000, &why)) << Utf8(ToWx(why));
        started = true;
        frame->ShowPage(PageType::NotConnected);
    }
    void TearDown() override {
        if (started) {
            tasks->SetView(nullptr);
            EXPECT_TRUE(StopApplication(10000));
        }
        if (loop) {
            loop->Clear();
            PRunLoopReleaseCurrent();
        }
        VKRJ2534SetSearchConfig(nullptr);
        FrameNavigation::TearDown();
    }

    std::shared_ptr<sim::DeviceModel> model;
    std::unique_ptr<sim::UdpSim> device;
    VKRJ2534SearchConfig search;
    PRunLoop* loop = nullptr;
    std::unique_ptr<MainTasks> tasks;
    bool started = false;
};

TEST_F(FrameConnect, ConnectRowShowsProfilesWithTheDeviceRead) {
    Click(0);
    // When the click returns the connection change has run and the reads are done.
    EXPECT_TRUE(IsDeviceConnected());
    EXPECT_EQ(frame->m_pageType, PageType::Profiles);
    EXPECT_FALSE(HasWorkerPendingWork(PRunLoopPendingAll));
    EXPECT_EQ(GetOrvaneInfo().SupportedVehicleDisplays, model->Config().supported_displays);
    for (const sim::DisplayEntry& d : model->Config().displays)
        EXPECT_EQ(GetDisplayInfo(d.bit).NumberOfLines, d.lines);
    EXPECT_EQ(frame->m_list->GetItemCount(), 3u);
    EXPECT_TRUE(frame->m_disconnectButton->IsShown());
    EXPECT_FALSE(wxIsBusy());
}

// A second press during the connect wait (Enter, or a click's activation) does nothing: the list
// is disabled then, and input queued before that is dropped.
void SecondPress(PRunLoop*, void* context, PVariantArray*, PVariantArray*) {
    OrvaneFrame* frame = static_cast<OrvaneFrame*>(context);
    frame->m_list->SetSelection(0);
    wxKeyEvent enter(wxEVT_KEY_DOWN);
    enter.m_keyCode = WXK_RETURN;
    frame->m_list->GetEventHandler()->ProcessEvent(enter);
    wxCommandEvent event(wxEVT_LISTBOX_DCLICK, ID_PAGE_LIST);
    event.SetInt(0);
    frame->m_list->GetEventHandler()->ProcessEvent(event);
}

TEST_F(FrameConnect, SecondPressWhileConnectingDoesNothing) {
    // The device answers the open late, so the second press comes while the connect still runs.
    sim::Fault late;
    late.command = orvane::device::CommandCode::PASS_THRU_OPEN;
    late.delay_ms = 300; // within the link's 500 ms reply time-out: no resend
    late.times = 1;
    model->AddFault(late);
    ASSERT_TRUE(loop->RegisterTask(u"Test_SecondPress", PRunLoopModeNormal, &SecondPress, frame));
    ASSERT_TRUE(loop->PostTask(u"Test_SecondPress"));
    Click(0);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::Profiles) << "one press, one action";
    EXPECT_EQ(model->CountRequests(orvane::device::CommandCode::PASS_THRU_OPEN), 1u);
}

// As a keyboard user meets it with slow reads: Down selects the connect row, Enter connects, and the
// Profiles page that follows has opened nothing by itself.
TEST_F(FrameConnect, KeyboardConnectWithSlowReadsIsOneAction) {
    sim::Fault slow;
    slow.command = orvane::device::CommandCode::PASS_THRU_IOCTL;
    slow.delay_ms = 20;
    slow.times = 40;
    model->AddFault(slow);
    Press(WXK_DOWN);
    Settle();
    EXPECT_EQ(frame->m_pageType, PageType::NotConnected) << "Down connected";
    EXPECT_FALSE(IsDeviceConnected());
    Press(WXK_RETURN);
    Settle();
    EXPECT_TRUE(IsDeviceConnected());
    EXPECT_EQ(frame->m_pageType, PageType::Profiles) << "the press also opened a profile";
    EXPECT_FALSE(HasWorkerPendingWork(PRunLoopPendingAll));
    EXPECT_EQ(model->CountRequests(orvane::device::CommandCode::PASS_THRU_OPEN), 1u);
}

TEST_F(FrameConnect, NoDeviceShowsTheFailureAndStaysNotConnected) {
    sim::Fault silent;
    silent.drop_request = true;
    model->AddFault(silent);
    gui::ExpectDialog(
        {wxS("Error"), wxS("Failed to open connection to Orvane device!"), wxOK | wxICON_ERROR, wxID_OK, {}});
    Click(0);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_FALSE(IsDeviceConnected());
    EXPECT_EQ(frame->m_pageType, PageType::NotConnected);
    EXPECT_EQ(frame->m_list->GetItemCount(), 1u);
}

// Keyboard only: a connect that fails leaves the keyboard focus in the list, so Enter tries again.
// The list had it before the wait disabled the panel; the toolkit dropped it then, while the
// window still counted it as the list's, so giving it back did nothing.
TEST_F(FrameConnect, FailedConnectLeavesTheFocusInTheList) {
    sim::Fault silent;
    silent.drop_request = true;
    model->AddFault(silent);
    gui::Pump(100);
    frame->m_list->SetFocus();
    gui::Pump(50);
    ASSERT_EQ(wxWindow::FindFocus(), frame->m_list);
    int focusIn = 0;
    frame->m_list->Bind(wxEVT_SET_FOCUS, [&](wxFocusEvent& event) {
        ++focusIn;
        event.Skip();
    });
    gui::ExpectDialog(
        {wxS("Error"), wxS("Failed to open connection to Orvane device!"), wxOK | wxICON_ERROR, wxID_OK, {}});
    Click(0);
    gui::Pump(100);
    EXPECT_EQ(frame->m_pageType, PageType::NotConnected);
    EXPECT_GT(focusIn, 0) << "the list never got the keyboard focus back";
}

// With ORVANE_SCREENSHOT_DIR set, saves a picture of every list page with the device's data.
TEST_F(FrameNavigation, Screenshots) {
    const char* dir = getenv("ORVANE_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "ORVANE_SCREENSHOT_DIR not set";
    AlarmRecord alarm;
    std::memset(&alarm, 0, sizeof alarm);
    std::strcpy(alarm.display_text, "Oil pressure low");
    SetAlarm(2, 1, alarm);
    CalcPidRecord pid;
    std::memset(&pid, 0, sizeof pid);
    std::strcpy(pid.name, "Boost (psi)");
    SetCalcPid(2, 0, pid);
    const std::pair<PageType, const char*> pages[] = {
        {PageType::NotConnected, "notconnected"}, {PageType::Profiles, "profiles"},
        {PageType::Features, "features"},         {PageType::Pages, "pages"},
        {PageType::EditMode, "editmode"},         {PageType::Alarms, "alarms"},
        {PageType::CalcPids, "calcpids"},         {PageType::TextEditor, "texteditor"},
        {PageType::SimpleEditor, "simpleeditor"},
    };
    for (const auto& p : pages) {
        // As reached through the list: the alarm and calculation-PID pages come from the features.
        const bool byFeature = p.first == PageType::Alarms || p.first == PageType::CalcPids;
        Show(p.first, 2, byFeature ? 0 : 2, byFeature ? 0 : 3);
        gui::Pump(300);
        // The whole screen as the X server shows it (imagemagick).
        const std::string file = std::string(dir) + "/" + p.second + ".png";
        EXPECT_EQ(std::system(("import -window root '" + file + "'").c_str()), 0) << file;
    }
}

} // namespace
