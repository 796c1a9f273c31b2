/*
 * Checks the app's navigation core against a fixed device data cache that the fixture fills before
 * each test and empties afterwards. Moving between pages is a two-step protocol that the tests
 * follow throughout. SelectListRow, the Select* helpers and NavigateBack only store a selection
 * and return a NavigationStep. The caller then calls EnterPage, which sets the page type, clears
 * the selections below that page and returns the PageLayout to show. BuildNavigationTitle and
 * HasUnsavedEditorChanges read the same NavigationState, and the later tests cover the list's move
 * keys, the row image text, size and name helpers, and RowImageCache's lookup and eviction by
 * count and by bytes.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/device_cache.h"
#include "app/core/navigation.h"
#include "app/core/translate.h"
#include "tests/app/cache_records.h"

using cachetest::DefaultPageRecord;
using cachetest::DisplayRecord;
using cachetest::SetSupportedDisplays;

namespace {

// Converts to std::u16string so that EXPECT_EQ can compare against u"" literals and print both
// sides on failure.
std::u16string S(const PWideString& s) {
    return s.ToStd();
}

// Collects each row's value in row order. A row's value is what SelectListRow receives, and it is
// not always the row's index, as the HUD-only features list shows.
std::vector<int32_t> Values(const PageLayout& layout) {
    std::vector<int32_t> values;
    for (const NavigationRow& row : layout.rows)
        values.push_back(row.value);
    return values;
}

// Collects row titles in row order, converted for comparison with literals.
std::vector<std::u16string> Titles(const PageLayout& layout) {
    std::vector<std::u16string> titles;
    for (const NavigationRow& row : layout.rows)
        titles.push_back(S(row.title));
    return titles;
}

// A device with a DIC of 2 lines by 20 characters, a HUD of 1 line by 12 and no radio, profile 2's
// DIC page 3 stored as a two-line text, and a default DIC page 4.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        SetWorkerTaskPoster(nullptr, nullptr);
        // Clears whatever an earlier test stored, so that each test starts from only the records
        // set up below.
        ResetDeviceDataCache();
        // Only these two displays are supported, which is why the Features list in the first test
        // has 6 rows: two display rows plus the four fixed ones.
        SetSupportedDisplays(VKRJ2534_VEHICLE_DISPLAY_HUD | VKRJ2534_VEHICLE_DISPLAY_DIC);
        // The record for display 2 (DIC): 2 lines of 20 characters, the figures that the editor
        // headers print.
        AppendDisplayInfo(DisplayRecord(2, 2, 20));
        AppendDisplayInfo(DisplayRecord(1, 1, 12));
        // Default text for display 2's page 4; the Pages list shows it as page 4's description
        // when nothing is stored for that page.
        AppendDefaultPageDefinition(DefaultPageRecord(2, 4, "RPM $1"));
        // Stores profile 2, display 2, page 3. An ASSERT in SetUp ends the test early if the store
        // fails, so no test body runs on a half-built cache.
        ASSERT_TRUE(SetPageDefinition(2, 2, 3, u"Speed $2\nFuel $3"));
    }
    void TearDown() override {
        // The translation hook outlives a test, so unsetting it here keeps
        // TranslationComesBeforeFormatting's hook from reaching later tests.
        SetTranslateTextHook(nullptr);
        ResetDeviceDataCache();
    }

    // Everything selected and modified: what a page clears shows against it.
    static NavigationState Full(PageType page) {
        // Profile 2, display 2 and page 3 match the text stored in SetUp, so editors entered from
        // this state find it; alarm 5 and calc PID 6 are the numbers the editor headers print.
        NavigationState s;
        s.pageType = page;
        s.profile = 2;
        s.display = 2;
        s.page = 3;
        s.pageModified = true;
        s.alarm = 5;
        s.alarmModified = true;
        s.calcPid = 6;
        s.calcPidModified = true;
        return s;
    }
};

// Pages are entered by number, 0 to 10 in order plus 11 and -1. Those two have no page and fall to
// the "Unknown page!" layout with only Back shown.
TEST_F(Navigation, EveryPageHasItsButtonsPanelAndHeaders) {
    struct Case {
        int32_t page;
        bool back, disconnect;
        PagePanel panel;
        const char16_t* description;
        const char16_t* secondary;
        size_t rows;
    };
    // Row counts: 3 profiles, 2 displays plus 4 fixed features, then 8 pages, 8 alarms and 8 calc
    // PIDs; editor pages have no rows. The editor headers read the DIC record (2 lines, 20
    // characters) because Full selects display 2.
    const Case cases[] = {
        {0, false, false, PagePanel::List, u"Not currently connected to the Orvane device.", u"", 1},
        {1, false, true, PagePanel::List, u"Please select a profile to edit:", u"", 3},
        {2, true, true, PagePanel::List, u"Please select a feature to edit:", u"", 6},
        {3, true, true, PagePanel::List, u"Please select a page to edit:", u"", 8},
        {4, true, true, PagePanel::List, u"Do you want simple or advanced editing:", u"", 2},
        {5, false, false, PagePanel::TextEditor, u"This display supports 2 lines of text.",
         u"Each line supports 20 characters.", 0},
        {6, false, false, PagePanel::SimpleEditor, u"This display supports 2 lines of text.",
         u"Each line supports 20 characters.", 0},
        {7, true, true, PagePanel::List, u"Please select an alarm to edit:", u"", 8},
        {8, false, false, PagePanel::AlarmEditor, u"Editing alarm 5.", u"", 0},
        {9, true, true, PagePanel::List, u"Please select a calculation PID to edit:", u"", 8},
        {10, false, false, PagePanel::CalcPidEditor, u"Editing calculation PID 6.", u"", 0},
        {11, true, false, PagePanel::List, u"Unknown page!", u"", 0},
        {-1, true, false, PagePanel::List, u"Unknown page!", u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // Each case starts from the full EditMode state, so headers that read a selection (display
        // 2, alarm 5, calc PID 6) find one.
        NavigationState state = Full(PageType::EditMode);
        const PageLayout layout = EnterPage(state, static_cast<PageType>(c.page));
        // EnterPage stores the requested page type even when it is unknown.
        EXPECT_EQ(static_cast<int32_t>(state.pageType), c.page);
        EXPECT_EQ(layout.backShown, c.back);
        EXPECT_EQ(layout.disconnectShown, c.disconnect);
        EXPECT_EQ(layout.panel, c.panel);
        EXPECT_EQ(S(layout.description), c.description);
        EXPECT_EQ(S(layout.secondaryDescription), c.secondary);
        EXPECT_EQ(layout.rows.size(), c.rows);
    }
}

// A page clears the selections made on it and below it. Pages clears page and pageModified but
// keeps the alarm and calc PID pairs, and the text and simple editors clear only pageModified.
// EditMode, the alarm and calc PID editors and unknown page types clear nothing.
TEST_F(Navigation, EachPageClearsItsOwnState) {
    // Which fields survive entering the page, from a state with everything set.
    struct Case {
        PageType page;
        bool profile, display, page_, pageModified, alarm, alarmModified, calcPid, calcPidModified;
    };
    const Case cases[] = {
        {PageType::NotConnected, false, false, false, false, false, false, false, false},
        {PageType::Profiles, false, false, false, false, false, false, false, false},
        {PageType::Features, true, false, false, false, false, false, false, false},
        {PageType::Pages, true, true, false, false, true, true, true, true},
        {PageType::EditMode, true, true, true, true, true, true, true, true},
        {PageType::TextEditor, true, true, true, false, true, true, true, true},
        {PageType::SimpleEditor, true, true, true, false, true, true, true, true},
        {PageType::Alarms, true, true, true, true, false, false, true, true},
        {PageType::AlarmEditor, true, true, true, true, true, true, true, true},
        {PageType::CalcPids, true, true, true, true, true, true, false, false},
        {PageType::CalcPidEditor, true, true, true, true, true, true, true, true},
        {static_cast<PageType>(42), true, true, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.page));
        // Each case starts from its own copy of the full state, so one case's clearing does not
        // carry into the next.
        const NavigationState full = Full(PageType::EditMode);
        NavigationState s = full;
        EnterPage(s, c.page);
        EXPECT_EQ(s.profile, c.profile ? full.profile : 0);
        EXPECT_EQ(s.display, c.display ? full.display : 0);
        EXPECT_EQ(s.page, c.page_ ? full.page : 0);
        EXPECT_EQ(s.pageModified, c.pageModified);
        EXPECT_EQ(s.alarm, c.alarm ? full.alarm : 0);
        EXPECT_EQ(s.alarmModified, c.alarmModified);
        EXPECT_EQ(s.calcPid, c.calcPid ? full.calcPid : 0);
        EXPECT_EQ(s.calcPidModified, c.calcPidModified);
    }
}

TEST_F(Navigation, FeaturesListOnlyTheDisplaysTheDeviceHas) {
    // Mask bit 1 gives row value 1 (HUD), bit 2 gives value 2 (DIC) and bit 4 gives value 3
    // (Radio). Values 4 to 7 are the fixed rows and appear for every mask, including 0.
    const std::vector<int32_t> expected[8] = {
        {4, 5, 6, 7},    {1, 4, 5, 6, 7},    {2, 4, 5, 6, 7},    {1, 2, 4, 5, 6, 7},
        {3, 4, 5, 6, 7}, {1, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7},
    };
    for (uint32_t mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        SetSupportedDisplays(mask);
        // A Full state, so a selected profile is present while the list is built.
        NavigationState s = Full(PageType::Profiles);
        EXPECT_EQ(Values(EnterPage(s, PageType::Features)), expected[mask]);
    }

    SetSupportedDisplays(7);
    // A default state here rather than Full, so the titles do not depend on any selection.
    NavigationState s;
    EXPECT_EQ(
        Titles(EnterPage(s, PageType::Features)),
        (std::vector<std::u16string>{u"Heads-Up Display (HUD)", u"Driver Information Center (DIC)", u"Radio",
                                     u"Alarms", u"Calculation PIDs", u"Import Data", u"Export Data"}));
    // HUD only: "Alarms" keeps its value 4 although it is the second row.
    SetSupportedDisplays(1);
    const PageLayout hudOnly = EnterPage(s, PageType::Features);
    EXPECT_EQ(Titles(hudOnly),
              (std::vector<std::u16string>{u"Heads-Up Display (HUD)", u"Alarms", u"Calculation PIDs",
                                           u"Import Data", u"Export Data"}));
    // SelectListRow therefore receives 4 from the second row and opens Alarms, as it would with
    // every display present.
    EXPECT_EQ(SelectListRow(s, hudOnly.rows[1].value).page, PageType::Alarms);
}

TEST_F(Navigation, FixedListRows) {
    NavigationState s;
    // The NotConnected, Profiles and EditMode lists are fixed, take no data from the cache, and
    // number their values from 1.
    PageLayout layout = EnterPage(s, PageType::NotConnected);
    EXPECT_EQ(Titles(layout), std::vector<std::u16string>{u"Connect to Orvane"});
    EXPECT_EQ(Values(layout), std::vector<int32_t>{1});
    layout = EnterPage(s, PageType::Profiles);
    EXPECT_EQ(Titles(layout), (std::vector<std::u16string>{u"Profile 1", u"Profile 2", u"Profile 3"}));
    EXPECT_EQ(Values(layout), (std::vector<int32_t>{1, 2, 3}));
    layout = EnterPage(s, PageType::EditMode);
    EXPECT_EQ(Titles(layout), (std::vector<std::u16string>{u"Simple Mode", u"Advanced Mode"}));
    EXPECT_EQ(Values(layout), (std::vector<int32_t>{1, 2}));
    for (const NavigationRow& row : layout.rows)
        EXPECT_TRUE(row.description.IsEmpty());
}

TEST_F(Navigation, DataRowsDescribeWhatIsStored) {
    NavigationState s = Full(PageType::Features);
    // Page rows run from 1 to 8, with each value equal to its page number. Descriptions come from
    // the cache for the selected profile 2 and display 2.
    PageLayout pages = EnterPage(s, PageType::Pages);
    ASSERT_EQ(pages.rows.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(pages.rows[k].value, k + 1);
        EXPECT_EQ(S(pages.rows[k].title), u"Page " + std::u16string(1, char16_t(u'1' + k)));
    }
    EXPECT_EQ(S(pages.rows[2].description), u"Speed $2\nFuel $3"); // stored item
    EXPECT_EQ(S(pages.rows[3].description), u"RPM $1");            // the device's default page
    // Page 1 has neither a stored text nor a default, so its description stays empty.
    EXPECT_TRUE(pages.rows[0].description.IsEmpty());

    AlarmRecord alarm;
    std::memset(&alarm, 0, sizeof alarm);
    // Byte 0xE9 is é in Latin-1. The description shows it as U+00E9, so the record text is read as
    // Latin-1.
    std::strcpy(alarm.display_text, "Caf\xe9 hot"); // Latin-1
    // Alarm slots count from 0, so 0 and 7 are the first and last of the eight rows.
    ASSERT_TRUE(SetAlarm(2, 0, alarm));
    ASSERT_TRUE(SetAlarm(2, 7, alarm));
    ASSERT_TRUE(SetAlarm(1, 3, alarm)); // another profile's: not shown
    PageLayout alarms = EnterPage(s, PageType::Alarms);
    // Unlike pages, alarm and calc PID rows run from 0 to 7.
    EXPECT_EQ(Values(alarms), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(S(alarms.rows[0].title), u"Alarm 0");
    EXPECT_EQ(S(alarms.rows[7].title), u"Alarm 7");
    EXPECT_EQ(S(alarms.rows[0].description), u"Caf\u00e9 hot");
    EXPECT_EQ(S(alarms.rows[7].description), u"Caf\u00e9 hot");
    EXPECT_TRUE(alarms.rows[3].description.IsEmpty());

    CalcPidRecord pid;
    std::memset(&pid, 0, sizeof pid);
    // Fills every byte but the last with 'N', leaving the terminator from the memset; the
    // description keeps all 99 characters.
    std::memset(pid.name, 'N', sizeof pid.name - 1);
    ASSERT_TRUE(SetCalcPid(2, 1, pid));
    PageLayout pids = EnterPage(s, PageType::CalcPids);
    EXPECT_EQ(Values(pids), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(S(pids.rows[0].title), u"Calculation PID 0");
    EXPECT_EQ(S(pids.rows[1].description), std::u16string(99, u'N'));
    EXPECT_TRUE(pids.rows[0].description.IsEmpty());
}

TEST_F(Navigation, EditorPagesLoadFromTheSelection) {
    NavigationState s = Full(PageType::EditMode);
    PageLayout text = EnterPage(s, PageType::TextEditor);
    // The text editor receives the stored text for profile 2, display 2, page 3 unchanged, newline
    // included.
    EXPECT_EQ(S(text.pageText), u"Speed $2\nFuel $3");

    struct Case {
        uint32_t display;
        bool line1, line2;
        const char16_t* header;
    };
    // Display 4 has no record in the cache, so the header counts 0 lines and both line panels stay
    // hidden. Display 1 (HUD, 1 line) shows only the first panel.
    const Case cases[] = {
        {2, true, true, u"This display supports 2 lines of text."},
        {1, true, false, u"This display supports 1 lines of text."},
        {4, false, false, u"This display supports 0 lines of text."}, // no display information
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        s = Full(PageType::EditMode);
        s.display = c.display;
        PageLayout simple = EnterPage(s, PageType::SimpleEditor);
        EXPECT_EQ(simple.simpleLine1Shown, c.line1);
        EXPECT_EQ(simple.simpleLine2Shown, c.line2);
        EXPECT_EQ(S(simple.description), c.header);
    }
    // The line panels belong to the simple editor only.
    s = Full(PageType::EditMode);
    text = EnterPage(s, PageType::TextEditor);
    EXPECT_FALSE(text.simpleLine1Shown || text.simpleLine2Shown);
}

// Nothing shows without a profile, whatever else is set. Alarm and calc PID numbers show only on
// their editors, not on their list pages.
TEST_F(Navigation, Breadcrumbs) {
    struct Case {
        PageType page;
        uint16_t profile;
        uint32_t display, page_, alarm, calcPid;
        const char16_t* title;
    };
    // Display values 1, 2 and 4 print HUD, DIC and Radio, and any other value, such as 8, prints
    // UNKNOWN. Alarm 0 still prints in the editor because alarms count from 0. The calc PID
    // editor's segment uses the shorter "Calc PID".
    const Case cases[] = {
        {PageType::NotConnected, 0, 0, 0, 0, 0, u""},
        {PageType::Profiles, 0, 0, 0, 0, 0, u""},
        {PageType::Alarms, 0, 2, 3, 1, 1, u""}, // nothing without a profile
        {PageType::Features, 1, 0, 0, 0, 0, u"Profile 1"},
        {PageType::Pages, 3, 1, 0, 0, 0, u"Profile 3 -> HUD"},
        {PageType::TextEditor, 2, 2, 3, 0, 0, u"Profile 2 -> DIC -> Page 3"},
        {PageType::SimpleEditor, 2, 4, 8, 0, 0, u"Profile 2 -> Radio -> Page 8"},
        {PageType::Pages, 2, 8, 0, 0, 0, u"Profile 2 -> UNKNOWN"},
        {PageType::Alarms, 1, 0, 0, 4, 0, u"Profile 1 -> Alarms"},
        {PageType::AlarmEditor, 1, 0, 0, 0, 0, u"Profile 1 -> Alarms -> Alarm 0"},
        {PageType::CalcPids, 3, 0, 0, 0, 2, u"Profile 3 -> Calculation PIDs"},
        {PageType::CalcPidEditor, 3, 0, 0, 0, 3, u"Profile 3 -> Calculation PIDs -> Calc PID 3"},
    };
    for (const Case& c : cases) {
        NavigationState s;
        s.pageType = c.page;
        s.profile = c.profile;
        s.display = c.display;
        s.page = c.page_;
        s.alarm = c.alarm;
        s.calcPid = c.calcPid;
        EXPECT_EQ(S(BuildNavigationTitle(s)), c.title);
    }
}

// Formats are translated first and formatted afterwards; the device's texts are not translated.
TEST_F(Navigation, TranslationComesBeforeFormatting) {
    // The hook translates the two formats and "DIC" and brackets everything else, so a bracket in
    // a result marks any other text that went through translation.
    SetTranslateTextHook([](const PWChar* text) -> PWideString {
        const std::u16string t(text);
        if (t == u"Page %u") return PWideString(u"Seite %u");
        if (t == u"Profile %u") return PWideString(u"Profil %u");
        if (t == u"DIC") return PWideString(u"FIZ");
        return PWideString(u"[") + text + u"]";
    });
    NavigationState s = Full(PageType::EditMode);
    // The result has no brackets. The " -> " separator is not passed to the hook, and each number
    // was filled in after "Profile %u" and "Page %u" were translated.
    EXPECT_EQ(S(BuildNavigationTitle(s)), u"Profil 2 -> FIZ -> Seite 3");
    PageLayout pages = EnterPage(s, PageType::Pages);
    EXPECT_EQ(S(pages.rows[2].title), u"Seite 3");
    // Stored page text is shown as it is, without going through the hook.
    EXPECT_EQ(S(pages.rows[2].description), u"Speed $2\nFuel $3");
    EXPECT_EQ(S(pages.description), u"[Please select a page to edit:]");
}

// A value outside a page's rows gives None, and editors and unknown pages accept no row value. The
// step names the page to enter, but the state's page type is left for EnterPage to change.
TEST_F(Navigation, SelectionsAndOutOfRangeValues) {
    struct Case {
        PageType from;
        int32_t value;
        NavigationAction action;
        PageType to;
    };
    const auto None = NavigationAction::None;
    const auto ShowPage = NavigationAction::ShowPage;
    // Feature values 1 and 3 both lead to Pages, since each display row opens its page list, while
    // 6 and 7 return actions rather than a page. The last column is checked only for ShowPage
    // cases.
    const Case cases[] = {
        {PageType::NotConnected, 1, NavigationAction::Connect, PageType::NotConnected},
        {PageType::NotConnected, 0, None, PageType::NotConnected},
        {PageType::NotConnected, 2, None, PageType::NotConnected},
        {PageType::Profiles, 3, ShowPage, PageType::Features},
        {PageType::Profiles, 0, None, PageType::NotConnected},
        {PageType::Profiles, 4, None, PageType::NotConnected},
        {PageType::Features, 1, ShowPage, PageType::Pages},
        {PageType::Features, 3, ShowPage, PageType::Pages},
        {PageType::Features, 4, ShowPage, PageType::Alarms},
        {PageType::Features, 5, ShowPage, PageType::CalcPids},
        {PageType::Features, 6, NavigationAction::ImportData, PageType::NotConnected},
        {PageType::Features, 7, NavigationAction::ExportData, PageType::NotConnected},
        {PageType::Features, 0, None, PageType::NotConnected},
        {PageType::Features, 8, None, PageType::NotConnected},
        {PageType::Pages, 1, ShowPage, PageType::EditMode},
        {PageType::Pages, 8, ShowPage, PageType::EditMode},
        {PageType::Pages, 0, None, PageType::NotConnected},
        {PageType::Pages, 9, None, PageType::NotConnected},
        {PageType::EditMode, 1, ShowPage, PageType::SimpleEditor},
        {PageType::EditMode, 2, ShowPage, PageType::TextEditor},
        {PageType::EditMode, 3, None, PageType::NotConnected},
        {PageType::Alarms, 0, ShowPage, PageType::AlarmEditor},
        {PageType::Alarms, 7, ShowPage, PageType::AlarmEditor},
        {PageType::Alarms, -1, None, PageType::NotConnected},
        {PageType::Alarms, 8, None, PageType::NotConnected},
        {PageType::CalcPids, 0, ShowPage, PageType::CalcPidEditor},
        {PageType::CalcPids, 7, ShowPage, PageType::CalcPidEditor},
        {PageType::CalcPids, 8, None, PageType::NotConnected},
        {PageType::TextEditor, 1, None, PageType::NotConnected},
        {PageType::AlarmEditor, 1, None, PageType::NotConnected},
        {static_cast<PageType>(11), 1, None, PageType::NotConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.from) << " value " << c.value);
        NavigationState s;
        s.pageType = c.from;
        // A profile is set so that a missing profile plays no part in any case.
        s.profile = 1;
        const NavigationStep step = SelectListRow(s, c.value);
        EXPECT_EQ(step.action, c.action);
        if (step.action == ShowPage) {
            EXPECT_EQ(step.page, c.to);
        }
        EXPECT_EQ(s.pageType, c.from); // the caller shows the page
    }
}

TEST_F(Navigation, SelectionsStoreTheirValue) {
    NavigationState s = Full(PageType::Profiles);
    // Profiles run from 1 to 3.
    SelectProfile(s, 3);
    EXPECT_EQ(s.profile, 3);
    // An out-of-range profile clears the selection and stays on the page.
    SelectProfile(s, 4);
    // The out-of-range value 4 left the profile at 0, and -1 returns no action.
    EXPECT_EQ(s.profile, 0);
    EXPECT_EQ(SelectProfile(s, -1).action, NavigationAction::None);

    // Pairs of feature value and the display it leaves selected: features 1, 2 and 3 map to
    // display values 1, 2 and 4. Every other value, including the fixed features 4 to 7, sets
    // display to 0.
    const uint32_t displays[][2] = {{1, 1}, {2, 2}, {3, 4}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {9, 0}};
    for (const auto& d : displays) {
        // Reset to 2 each time, so a 0 result shows that the feature cleared the display rather
        // than an earlier case.
        s.display = 2;
        SelectFeature(s, static_cast<int32_t>(d[0]));
        EXPECT_EQ(s.display, d[1]) << d[0];
    }

    s = Full(PageType::Pages);
    // Choosing a page also clears pageModified, so a newly chosen page starts without unsaved
    // changes.
    SelectPage(s, 8);
    EXPECT_EQ(s.page, 8);
    EXPECT_FALSE(s.pageModified);
    s = Full(PageType::Pages);
    SelectPage(s, 9); // ignored: nothing changes
    EXPECT_EQ(s.page, 3);
    EXPECT_TRUE(s.pageModified);

    s = Full(PageType::Alarms);
    SelectAlarm(s, 0);
    EXPECT_EQ(s.alarm, 0);
    // Unlike SelectProfile, an out-of-range alarm or calc PID leaves the earlier selection alone;
    // alarm stays at the 0 chosen just before.
    SelectAlarm(s, 8);
    EXPECT_EQ(s.alarm, 0);
    s = Full(PageType::CalcPids);
    SelectCalcPid(s, 7);
    EXPECT_EQ(s.calcPid, 7);
    SelectCalcPid(s, -3);
    EXPECT_EQ(s.calcPid, 7);
}

// Numbers 0 to 10 are the page types in order. Back from a list goes to its parent list, while the
// four editors and an unknown page return themselves, and every case answers ShowPage.
TEST_F(Navigation, BackGoesOneLevelUp) {
    const std::pair<int32_t, PageType> cases[] = {
        {0, PageType::NotConnected}, {1, PageType::Profiles},       {2, PageType::Profiles},
        {3, PageType::Features},     {4, PageType::Pages},          {5, PageType::TextEditor},
        {6, PageType::SimpleEditor}, {7, PageType::Features},       {8, PageType::AlarmEditor},
        {9, PageType::Features},     {10, PageType::CalcPidEditor}, {11, static_cast<PageType>(11)},
    };
    for (const auto& c : cases) {
        NavigationState s;
        s.pageType = static_cast<PageType>(c.first);
        // NavigateBack only names a page; nothing is cleared until EnterPage runs.
        const NavigationStep step = NavigateBack(s);
        EXPECT_EQ(step.action, NavigationAction::ShowPage) << c.first;
        EXPECT_EQ(step.page, c.second) << c.first;
    }

    // Back from the edit mode page: the pages page clears the selected page.
    NavigationState s = Full(PageType::EditMode);
    const NavigationStep step = NavigateBack(s);
    // Entering Pages clears page 3 but keeps the profile and display, which the title then shows.
    EnterPage(s, step.page);
    EXPECT_EQ(s.pageType, PageType::Pages);
    EXPECT_EQ(s.page, 0);
    EXPECT_EQ(S(BuildNavigationTitle(s)), u"Profile 2 -> DIC");
}

// A user's walk: connect row, profile 2, DIC, page 3, advanced; then back up to the profiles.
TEST_F(Navigation, WalkDownAndBack) {
    NavigationState s;
    // Mirrors the caller: ShowPage steps are entered at once, while Connect and the other actions
    // are returned for the test to handle.
    auto click = [&](int32_t value) {
        const NavigationStep step = SelectListRow(s, value);
        if (step.action == NavigationAction::ShowPage) EnterPage(s, step.page);
        return step;
    };
    auto back = [&] { EnterPage(s, NavigateBack(s).page); };

    EnterPage(s, PageType::NotConnected);
    EXPECT_EQ(click(1).action, NavigationAction::Connect);
    EnterPage(s, PageType::Profiles); // the connection change
    // Profile 2 opens Features, DIC (value 2) opens Pages, page 3 opens EditMode, and Advanced
    // (value 2) opens the text editor.
    click(2);
    click(2);
    click(3);
    click(2);
    EXPECT_EQ(s.pageType, PageType::TextEditor);
    EXPECT_EQ(S(BuildNavigationTitle(s)), u"Profile 2 -> DIC -> Page 3");
    EnterPage(s, PageType::EditMode); // the editor's cancel
    // Two steps up: EditMode to Pages, which clears the page, then Pages to Features, which clears
    // the display and leaves only the profile in the title.
    back();
    back();
    EXPECT_EQ(s.pageType, PageType::Features);
    EXPECT_EQ(S(BuildNavigationTitle(s)), u"Profile 2");
    // Feature 4 opens Alarms, and alarm 0 opens its editor.
    click(4);
    click(0);
    EXPECT_EQ(S(BuildNavigationTitle(s)), u"Profile 2 -> Alarms -> Alarm 0");
    EnterPage(s, PageType::Alarms);
    // Back from Alarms goes to Features and from Features to Profiles. Entering Profiles clears
    // the profile, so the title ends empty.
    back();
    back();
    EXPECT_EQ(s.pageType, PageType::Profiles);
    EXPECT_EQ(s.profile, 0);
    EXPECT_TRUE(BuildNavigationTitle(s).IsEmpty());
}

// Closing asks only when the page shown is an editor with its own changes unsaved (a modified flag
// left behind by another editor does not count).
TEST(NavigationUnsaved, OnlyTheShownEditorsOwnChangesCount) {
    struct Case {
        PageType page;
        bool pageModified, alarmModified, calcPidModified;
        bool unsaved;
    };
    // The text and simple editors share pageModified. A flag counts only on its own editor, and
    // list pages never count, whatever flags are set.
    const Case cases[] = {
        {PageType::TextEditor, true, false, false, true},
        {PageType::SimpleEditor, true, false, false, true},
        {PageType::AlarmEditor, false, true, false, true},
        {PageType::CalcPidEditor, false, false, true, true},
        {PageType::TextEditor, false, true, true, false},
        {PageType::AlarmEditor, true, false, true, false},
        {PageType::CalcPidEditor, true, true, false, false},
        {PageType::Pages, true, true, true, false},
        {PageType::NotConnected, true, true, true, false},
        {PageType::Profiles, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.page));
        NavigationState state;
        state.pageType = c.page;
        state.pageModified = c.pageModified;
        state.alarmModified = c.alarmModified;
        state.calcPidModified = c.calcPidModified;
        EXPECT_EQ(HasUnsavedEditorChanges(state), c.unsaved);
    }
}

// The page list's move keys. PageDown and PageUp go a view's height from the current row's top and
// always at least one row (a view shorter than a row), never past either end (a view taller than
// the list); rows of different heights (a page text of several lines) count by their pixels.
TEST(NavigationListMoves, EachKeyMovesTheCurrentRow) {
    using M = ListMove;
    // Row tops in tall are 0, 54, 108, 202, 256, 310, 364 and 418, and the list ends at 472; row 2
    // is the 94 px one.
    const std::vector<int32_t> three(3, 54), tall = {54, 54, 94, 54, 54, 54, 54, 54};
    const struct {
        M move;
        int32_t current;
        const std::vector<int32_t>* rows;
        int32_t view;
        int32_t expected;
    } cases[] = {
        // A list that fits its view: PageDown is the last row, PageUp the first.
        {M::PageDown, 0, &three, 400, 2},
        {M::PageDown, 2, &three, 400, 2},
        {M::PageUp, 2, &three, 400, 0},
        {M::PageUp, 0, &three, 400, 0},
        {M::Down, 1, &three, 400, 2},
        {M::Down, 2, &three, 400, 2},
        {M::Up, 1, &three, 400, 0},
        {M::Up, 0, &three, 400, 0},
        {M::Home, 2, &three, 400, 0},
        {M::End, 0, &three, 400, 2},
        // A list that scrolls (a 200 px view): a page is the row 200 px on.
        {M::PageDown, 0, &tall, 200, 2}, // 0 + 200 lies in the tall row (108..202)
        {M::PageDown, 2, &tall, 200, 4}, // 108 + 200 in row 4 (256..310)
        {M::PageDown, 4, &tall, 200, 7}, // past the end: the last row
        {M::PageUp, 7, &tall, 200, 3},   // 418 - 200 in row 3 (202..256)
        {M::PageUp, 2, &tall, 200, 0},   // before the start: the first row
        // A view shorter than a row still moves one row.
        {M::PageDown, 3, &tall, 10, 4},
        {M::PageUp, 3, &tall, 10, 2},
        {M::PageDown, 0, &tall, 0, 1},
        // No current row (or one the list no longer has): the first row, or the last for End.
        {M::Down, -1, &three, 400, 0},
        {M::Up, -1, &three, 400, 0},
        {M::PageUp, -1, &three, 400, 0},
        {M::End, -1, &three, 400, 2},
        {M::Down, 3, &three, 400, 0},
    };
    // Each result is a row index; on failure the message names the move, the start row and the
    // view height.
    for (const auto& c : cases)
        EXPECT_EQ(MoveListRow(c.move, c.current, *c.rows, c.view), c.expected)
            << "move " << static_cast<int>(c.move) << " from " << c.current << " in a view of " << c.view;
    // An empty list has no row to move to.
    for (M move : {M::Up, M::Down, M::Home, M::End, M::PageUp, M::PageDown})
        EXPECT_EQ(MoveListRow(move, 0, {}, 400), -1);
}

TEST(NavigationRows, TextHeightWidthAndName) {
    // A title with an empty description stands alone; otherwise the description follows on a new
    // line.
    EXPECT_EQ(S(ListRowText(u"Profile 1", u"")), u"Profile 1");
    EXPECT_EQ(S(ListRowText(u"Page 3", u"A\nB")), u"Page 3\nA\nB");
    // Height grows by 20 px per line from 50 for one line: 1, 2 and 3 lines give 50, 70 and 90.
    EXPECT_EQ(RowImageHeight(u"Profile 1"), 50);
    EXPECT_EQ(RowImageHeight(u"Alarm 0\nHot"), 70);
    EXPECT_EQ(RowImageHeight(u"Page 3\nA\nB"), 90);
    // 5000 newlines would give a height far over the limit, so it is clamped to RowImageMaxSide.
    EXPECT_EQ(RowImageHeight(PWideString(std::u16string(5000, u'\n'))), RowImageMaxSide);

    // The width is the list width less the scroll bar and 10 px more: 500 - 15 - 10 = 475. With
    // the scroll bar unknown (-1), only the 10 come off, giving 490.
    EXPECT_EQ(RowImageWidth(500, 15), 475);
    EXPECT_EQ(RowImageWidth(500, -1), 490); // scroll bar width unknown
    // RowImageMinWidth + 25 - 15 - 10 lands exactly on the minimum, which is kept.
    EXPECT_EQ(RowImageWidth(RowImageMinWidth + 25, 15), RowImageMinWidth);
    EXPECT_EQ(RowImageWidth(0, 15), RowImageMinWidth); // before the first layout
    EXPECT_EQ(RowImageWidth(-40, 15), RowImageMinWidth);
    // Large widths are clamped to the same RowImageMaxSide as heights.
    EXPECT_EQ(RowImageWidth(100000, 15), RowImageMaxSide);

    // A name is the text percent-encoded, followed by _WIDTHxHEIGHT.
    EXPECT_EQ(S(RowImageName(u"Profile 1", 475, 50)), u"Profile%201_475x50");
    // Space, newline, <, " and & become %20, %0A, %3C, %22 and %26, while '*' is kept as it is.
    EXPECT_EQ(S(RowImageName(u"Page 3\n<\"&", 200, 70)), u"Page%203%0A%3C%22%26_200x70");
    EXPECT_EQ(S(RowImageName(u"A*", 100, 50)), u"A*_100x50");
    // Non-ASCII text is encoded by its UTF-8 bytes: é becomes %C3%A9.
    EXPECT_EQ(S(RowImageName(u"Caf\u00e9", 100, 50)), u"Caf%C3%A9_100x50");
    // The name is formatted from the clamped width.
    EXPECT_EQ(S(RowImageName(u"X", RowImageWidth(3, 15), 50)), u"X_100x50");
}

TEST(NavigationRows, CacheLooksUpExactNames) {
    RowImageCache cache;
    // Lookup matches whole names only: '*' is no wildcard, and a prefix of a known name does not
    // match.
    cache.Add(u"AB_100x50");
    EXPECT_TRUE(cache.Lookup(u"AB_100x50"));
    EXPECT_FALSE(cache.Lookup(u"A*_100x50"));
    EXPECT_FALSE(cache.Lookup(u"*"));
    EXPECT_FALSE(cache.Lookup(u"AB_100x5"));
    cache.Add(u"A*_100x50");
    EXPECT_TRUE(cache.Lookup(u"A*_100x50"));
    EXPECT_EQ(cache.GetCount(), 2u);
    cache.Add(u"AB_100x50"); // known: no second entry
    EXPECT_EQ(cache.GetCount(), 2u);
    // Clear returns the names it removed, here both of them.
    EXPECT_EQ(cache.Clear().size(), 2u);
    EXPECT_FALSE(cache.Lookup(u"AB_100x50"));
}

TEST(NavigationRows, CacheEvictsLeastRecentlyUsedOffScreenNames) {
    // A cap of 4 names.
    RowImageCache cache(4);
    const std::vector<PWideString> none;
    for (const char16_t* n : {u"a", u"b", u"c", u"d"})
        cache.Add(n);
    EXPECT_TRUE(cache.Trim(none).empty()); // at the cap: nothing goes

    // Lookup refreshes recency; without it, a would be the oldest off-screen name and go first.
    cache.Lookup(u"a"); // a is now the most recently used
    cache.Add(u"e");
    cache.Add(u"f");
    // b is the oldest but on screen; c and d go.
    std::vector<PWideString> dropped = cache.Trim({u"b", u"e", u"f"});
    // From oldest, the order after the lookup is b, c, d, a, e, f. Six names over a cap of four
    // means two go, and the dropped names come back oldest first.
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(S(dropped[0]), u"c");
    EXPECT_EQ(S(dropped[1]), u"d");
    EXPECT_EQ(cache.GetCount(), 4u);
    EXPECT_FALSE(cache.Contains(u"c"));
    EXPECT_TRUE(cache.Contains(u"a") && cache.Contains(u"b"));

    // Rows on screen are never dropped, even when they alone are over the cap.
    std::vector<PWideString> screen;
    // Six on-screen names join the four left, ten in all. Trimming drops the other four and keeps
    // all six, although that is above the cap.
    for (int i = 0; i < 6; ++i) {
        PWideString name;
        name.Format(u"row%d", i);
        cache.Add(name);
        screen.push_back(name);
    }
    dropped = cache.Trim(screen);
    EXPECT_EQ(dropped.size(), 4u);
    EXPECT_EQ(cache.GetCount(), 6u);
    for (const PWideString& name : screen)
        EXPECT_TRUE(cache.Contains(name));
}

TEST(NavigationRows, CacheEvictsPastItsByteBudget) {
    // A count cap of 100 and a byte budget of 1000.
    RowImageCache cache(100, 1000);
    cache.Add(u"a", 400);
    cache.Add(u"b", 400);
    EXPECT_TRUE(cache.Trim({}).empty());
    cache.Add(u"c", 400);
    // 3 × 400 = 1200, over the 1000 budget.
    EXPECT_EQ(cache.GetBytes(), 1200u);
    // Well under the count cap, over the budget: the oldest off-screen name goes.
    std::vector<PWideString> dropped = cache.Trim({u"c"});
    // Dropping a, the oldest, brings the total to 800, within budget, so no more names go.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(S(dropped[0]), u"a");
    EXPECT_EQ(cache.GetBytes(), 800u);

    // A known name added again takes its new size, not a second one.
    cache.Add(u"b", 100);
    // b's 400 becomes 100; with c's 400 the total is 500.
    EXPECT_EQ(cache.GetBytes(), 500u);
    // Rows on screen stay even when they alone are over the budget.
    cache.Add(u"big", 5000);
    // The total is now 5500. b and c go, and big alone stays at 5000 although it is above the
    // budget.
    dropped = cache.Trim({u"big"});
    EXPECT_EQ(dropped.size(), 2u);
    EXPECT_TRUE(cache.Contains(u"big"));
    EXPECT_EQ(cache.GetBytes(), 5000u);
    cache.Clear();
    EXPECT_EQ(cache.GetBytes(), 0u);
}

// A window dragged through many widths: the set stays at its cap and keeps the current rows.
TEST(NavigationRows, CacheStaysBoundedAcrossWidths) {
    RowImageCache cache;
    // The width is part of each name, so every width brings eight new names, and earlier widths'
    // names pile up unless trimmed.
    for (int32_t width = 100; width < 300; ++width) {
        std::vector<PWideString> screen;
        for (int k = 1; k <= 8; ++k) {
            PWideString text;
            text.Format(u"Page %d\nline one\nline two", k);
            const PWideString name = RowImageName(text, width, RowImageHeight(text));
            // Lookup before Add refreshes names already known; here all eight are new at each
            // width.
            if (!cache.Lookup(name)) cache.Add(name);
            screen.push_back(name);
        }
        cache.Trim(screen);
        EXPECT_LE(cache.GetCount(), cache.GetCap());
        for (const PWideString& name : screen)
            ASSERT_TRUE(cache.Contains(name));
    }
    // After 200 widths of eight new names each, the set ends full at its cap.
    EXPECT_EQ(cache.GetCount(), cache.GetCap());
}

} // namespace
