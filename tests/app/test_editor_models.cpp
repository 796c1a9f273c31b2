/*
 * Tests the models behind the page, alarm and calculation PID editors against a cache filled in
 * SetUp. The cache holds five PIDs, a three-line HUD, a one-line DIC, and profile 1's calculation
 * PID 1 stored as "Boost". A page line is parsed into two PID fields, which are matched to choice
 * entries built from the device's PID list with the profile's calculation PID names and written
 * back by the simple editor. SimpleEditorShowsWholePage decides whether that round trip would lose
 * anything. Alarm and calculation PID records are turned into forms and back, with clamped spin
 * values, Latin-1 storage, field-length cuts and a list of texts that would change when stored.
 * LimitEdit, the control-enable rules and the mask boxes cover live editing.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/alarm_calc_forms.h"
#include "app/core/device_cache.h"
#include "app/core/page_editor_model.h"
#include "app/core/stored_text_limit.h"
#include "tests/app/cache_records.h"

using cachetest::DisplayRecord;
using cachetest::SetSupportedDisplays;

namespace {

std::u16string Std(const PWideString& s) {
    return s.ToStd();
}

// A device with a few PIDs, the HUD (3 lines) and the DIC (1 line), and profile 1's calculation
// PID 1 named by the user. Records what the cache asks the worker to do.
class EditorModels : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDeviceDataCache();
        SetWorkerTaskPoster(&Post, &posted);
        AddPid(0, 12, "Vehicle Speed", "mph");
        AddPid(1, 13, "Engine RPM", "rpm");
        AddPid(2, 10, "Coolant", "");
        AddPid(3, 20001, "Device calc name", "dev");
        AddPid(4, 20000, "Device calc 0", "dv0");
        AddDisplay(VehicleDisplayHud, 3);
        AddDisplay(VehicleDisplayDic, 1);
        CalcPidRecord boost;
        std::memset(&boost, 0, sizeof boost);
        boost.valid = 1;
        std::strcpy(boost.name, "Boost");
        std::strcpy(boost.units, "psi");
        std::strcpy(boost.acronym, "BST");
        std::strcpy(boost.calculation_expression, "pid(12)");
        ASSERT_TRUE(SetCalcPid(1, 1, boost));
        // Clears the write posted by SetCalcPid above, so each test sees only its own posts.
        posted.clear();
    }
    void TearDown() override {
        SetWorkerTaskPoster(nullptr, nullptr);
        ResetDeviceDataCache();
    }

    static void AddPid(uint32_t index, uint32_t number, const char* name, const char* units) {
        PidInfo p;
        std::memset(&p, 0, sizeof p);
        p.PidIndex = index;
        p.PidNumber = number;
        std::strcpy(p.Name, name);
        std::strcpy(p.Units, units);
        AppendPidInfo(p);
    }
    static void AddDisplay(uint32_t bit, uint32_t lines) { AppendDisplayInfo(DisplayRecord(bit, lines, 20)); }
    // Records only the task name; the arguments are ignored.
    static void Post(void* context, const PWChar* taskName, const PVariantArray&) {
        static_cast<std::vector<std::u16string>*>(context)->push_back(taskName);
    }

    std::vector<std::u16string> posted;
};

std::u16string SelectedLabel(const PidChoice& c) {
    return c.selection < c.entries.size() ? Std(c.entries[c.selection].label) : u"<none>";
}

// The list starts with "None" (value -16), then one entry per device PID in device order, labelled
// "Name (units)", or just "Name" when units are empty. Numbers from 20000 up take the profile's
// calculation PID names. Profile 1 has PID 1 stored, so "Boost (psi)" replaces the device's name.
// PID 0 is not stored and gets the generic name without units.
TEST_F(EditorModels, PidChoiceEntriesFollowTheDeviceListWithTheProfilesNames) {
    const std::vector<PidChoiceEntry> entries = BuildPidChoiceEntries(1);
    struct Expected {
        const char16_t* label;
        int32_t value;
    };
    const Expected expected[] = {
        {u"None", -16},
        {u"Vehicle Speed (mph)", 12},
        {u"Engine RPM (rpm)", 13},
        {u"Coolant", 10},                   // no units, no " ()"
        {u"Boost (psi)", 20001},            // the profile's own calculation PID
        {u"User Calculation PID 0", 20000}, // none stored: the generic name, no units
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(Std(entries[i].label), expected[i].label) << i;
        EXPECT_EQ(entries[i].value, expected[i].value) << i;
    }
    // Another profile has no calculation PID 1 of its own.
    EXPECT_EQ(Std(BuildPidChoiceEntries(2)[4].label), u"User Calculation PID 1");
}

// ParsePageLineFields takes the first two {n} fields of a line. MakePidChoice selects the entry
// with that value, or "Unknown PID". BuildSimpleLine writes each selected field as {n} followed by
// the device's units for that PID, joined by one space, and drops any literal text.
TEST_F(EditorModels, LineFieldsSelectChoicesAndAreWrittenBackAsParsed) {
    const std::vector<PidChoiceEntry> entries = BuildPidChoiceEntries(1);
    struct Case {
        const char16_t* line;
        const char16_t* first;  // selected label
        const char16_t* second; // selected label
        const char16_t* saved;  // the line the simple editor writes back
    };
    // A missing second field adds no separator ("{12}mph"), while a missing first field keeps the
    // space (" {13}rpm"). A number beyond the int32 range is written as 2147483647. {20001} is
    // labelled with the profile's name but written with the device's units, "dev".
    const Case cases[] = {
        {u"{12}mph {13}rpm", u"Vehicle Speed (mph)", u"Engine RPM (rpm)", u"{12}mph {13}rpm"},
        {u"Speed: {12}", u"Vehicle Speed (mph)", u"None", u"{12}mph"},
        {u"{}", u"None", u"None", u""},
        {u"{} {13}", u"None", u"Engine RPM (rpm)", u" {13}rpm"},
        {u"{12}{13}{14}", u"Vehicle Speed (mph)", u"Engine RPM (rpm)", u"{12}mph {13}rpm"},
        {u"no fields", u"None", u"None", u""},
        {u"{99}", u"Unknown PID", u"None", u"{99}"},
        {u"{-5} {13}", u"Unknown PID", u"Engine RPM (rpm)", u"{-5} {13}rpm"},
        // "None" carries -16 too, but a stored field is never taken for "no field".
        {u"{-16}", u"Unknown PID", u"None", u"{-16}"},
        {u"{99999999999}", u"Unknown PID", u"None", u"{2147483647}"},
        {u"{20001}", u"Boost (psi)", u"None", u"{20001}dev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PWideToUtf8String(c.line).GetBuffer()));
        const PageLineFields fields = ParsePageLineFields(PWideString(c.line));
        const PidChoice first = MakePidChoice(entries, fields.first);
        const PidChoice second = MakePidChoice(entries, fields.second);
        EXPECT_EQ(SelectedLabel(first), c.first);
        EXPECT_EQ(SelectedLabel(second), c.second);
        // The selection goes back in as an int, the same parameter that takes -1 for "no
        // selection" below.
        const PWideString saved = BuildSimpleLine(PidChoiceField(first, static_cast<int>(first.selection)),
                                                  PidChoiceField(second, static_cast<int>(second.selection)));
        EXPECT_EQ(Std(saved), c.saved);
    }
    // No selection in a choice counts as "None".
    EXPECT_FALSE(PidChoiceField(MakePidChoice(entries, PidField(12)), -1));
}

TEST_F(EditorModels, SimplePageTextLines) {
    EXPECT_EQ(Std(BuildSimplePageText(2, PidField(), PidField(13), PidField(), PidField())), u" {13}rpm\n");
    EXPECT_EQ(Std(BuildSimplePageText(1, PidField(12), PidField(), PidField(13), PidField(13))), u"{12}mph");
    EXPECT_EQ(Std(BuildSimplePageText(3, PidField(12), PidField(13), PidField(10), PidField(99))),
              u"{12}mph {13}rpm\n{10} {99}");
    EXPECT_EQ(Std(BuildSimplePageText(0, PidField(), PidField(), PidField(), PidField())), u"");
}

// The page is read through the cache for the profile, and the line count comes from the display's
// information. Only the first two text lines fill choices, so the HUD's third line "{10}" is not
// loaded. "RPM {13}rpm" still selects PID 13.
TEST_F(EditorModels, SimpleEditorLoadsOnlyTheDisplaysLines) {
    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayHud, 2, PWideString(u"{12}mph\nRPM {13}rpm\n{10}")));
    SimpleEditorModel hud = LoadSimpleEditorModel(1, VehicleDisplayHud, 2);
    EXPECT_EQ(hud.lines, 3u);
    EXPECT_EQ(SelectedLabel(hud.line1First), u"Vehicle Speed (mph)");
    EXPECT_EQ(SelectedLabel(hud.line1Second), u"None");
    EXPECT_EQ(SelectedLabel(hud.line2First), u"Engine RPM (rpm)");
    EXPECT_EQ(SelectedLabel(hud.line2Second), u"None");

    // A one-line display fills line 1 only; line 2 has no entries to be saved from.
    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayDic, 1, PWideString(u"{13}\n{12}")));
    const SimpleEditorModel dic = LoadSimpleEditorModel(1, VehicleDisplayDic, 1);
    EXPECT_EQ(SelectedLabel(dic.line1First), u"Engine RPM (rpm)");
    EXPECT_TRUE(dic.line2First.entries.empty());
    EXPECT_TRUE(dic.line2Second.entries.empty());

    // A display without display information leaves every choice empty, so a save writes "".
    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayRadio, 1, PWideString(u"{12}")));
    const SimpleEditorModel radio = LoadSimpleEditorModel(1, VehicleDisplayRadio, 1);
    // The radio has no display record, so the line count is 0.
    EXPECT_EQ(radio.lines, 0u);
    for (const PidChoice* c : {&radio.line1First, &radio.line1Second, &radio.line2First, &radio.line2Second})
        EXPECT_TRUE(c->entries.empty());
    EXPECT_FALSE(PidChoiceField(radio.line1First, 0));
}

TEST_F(EditorModels, SimpleEditorShowsWholePageOnlyWhenSavingLosesNothing) {
    struct Case {
        const char16_t* text;
        uint32_t lines;
        bool whole;
    };
    // True only when the text is exactly what the simple editor would write back from its choices
    // for that line count, with nothing on lines it does not show (it shows at most two). "{12}"
    // fails because saving appends "mph", and "{099}" fails because saving drops the leading zero.
    const Case cases[] = {
        // Exactly what the choices write back: no question.
        {u"{12}mph {13}rpm\n{10}", 2, true},
        {u"{12}mph {13}rpm\n{10}", 3, true}, // a third line that is not there loses nothing
        {u"{13}rpm", 1, true},
        {u"{99}", 2, true},       // unknown to the device: no units
        {u"{20001}dev", 2, true}, // the device's units, not the profile's
        {u"", 2, true},
        {u"", 0, true},
        {u"{12}mph\n", 1, true},   // the empty second line
        {u"{12}mph\n\n", 2, true}, // and an empty third
        {u"\n{13}rpm", 2, true},
        // Literal text, other units, a third field, a field without digits.
        {u"BST {1003}", 3, false},
        {u"Speed: {12}", 2, false},
        {u"{12}km/h", 2, false},
        {u"{12}", 2, false}, // saving adds the units
        {u"{12}mph{13}rpm", 2, false},
        {u"{12}mph {13}rpm {10}", 2, false},
        {u"{}", 2, false},
        {u"{099}", 2, false},
        // The simple editor writes this with the first choice at "None", but shows the field in the
        // first choice: saving again drops the space.
        {u" {13}rpm", 2, false},
        // Lines the simple editor does not show: a third on a three-line display (it shows two), a
        // second on a one-line display, any on a display without information.
        {u"{12}mph\n{13}rpm\n{10}", 3, false},
        {u"{13}rpm\n{12}mph", 1, false},
        {u"{12}mph", 0, false},
        {u"{12}mph\n{13}rpm\n\nX", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PWideToUtf8String(c.text).GetBuffer()) + " on " + std::to_string(c.lines));
        EXPECT_EQ(SimpleEditorShowsWholePage(PWideString(c.text), c.lines), c.whole);
    }
}

// A warning is due when the text has more lines than the display. The trailing line feed in
// "a\nb\nc\n" starts a fourth line on a three-line display. A count of 0, meaning no display
// information, always warns.
TEST_F(EditorModels, LineWarningAndPageTextSize) {
    EXPECT_FALSE(PageTextNeedsLineWarning(PWideString(u"a\nb\nc"), 3));
    EXPECT_TRUE(PageTextNeedsLineWarning(PWideString(u"a\nb\nc\n"), 3));
    EXPECT_TRUE(PageTextNeedsLineWarning(PWideString(u""), 0)); // no display information
    EXPECT_FALSE(PageTextNeedsLineWarning(PWideString(u"a\nb"), 0x80000000u));

    PWideString message;
    // At most 1023 bytes counted in UTF-8, with message left empty on success. 1023 ASCII
    // characters pass and 1024 fail; 511 "é" are 1022 bytes and pass.
    EXPECT_TRUE(CheckPageTextSize(PWideString(std::u16string(1023, u'a')), message));
    EXPECT_TRUE(message.IsEmpty());
    EXPECT_FALSE(CheckPageTextSize(PWideString(std::u16string(1024, u'a')), message));
    EXPECT_EQ(Std(message), u"This page text is too long! A page can hold at most 1023 bytes of text.");
    // Counted in UTF-8: 512 "é" are 1024 bytes.
    EXPECT_FALSE(CheckPageTextSize(PWideString(std::u16string(512, u'\u00e9')), message));
    EXPECT_TRUE(CheckPageTextSize(PWideString(std::u16string(511, u'\u00e9')), message));
}

// Sets every display bit (7), flags 3 and app_flags 0x5A. display_text ends in a Latin-1 byte so
// its round trip can be checked.
AlarmRecord StoredAlarm() {
    AlarmRecord a;
    std::memset(&a, 0, sizeof a);
    a.enabled = 1;
    a.display_mask = 7;
    a.flags = 3;
    a.app_flags = 0x5A;
    a.duration = 4;
    a.beep_type = 3;
    std::strcpy(a.display_text, "Hot \xE9");
    std::strcpy(a.condition_expression, "pid(13) > 6000");
    return a;
}

// The return value tells whether a value was clamped, false here. flags 3 reads as audible and
// continuous, and beep_type 3 reads as AlarmBeepType2 and saves as 3 again. The form does not
// carry app_flags, so it saves as 0. The Latin-1 byte 0xE9 survives the trip through the wide
// text.
TEST_F(EditorModels, AlarmRecordRoundTrip) {
    AlarmForm form;
    EXPECT_FALSE(AlarmFormFromRecord(StoredAlarm(), form));
    EXPECT_TRUE(form.enabled && form.maskHud && form.maskDic && form.maskRadio);
    EXPECT_TRUE(form.audible && form.continuous);
    EXPECT_EQ(form.duration, 4);
    EXPECT_EQ(form.beepType, AlarmBeepType2);
    EXPECT_EQ(Std(form.warningText), u"Hot \u00e9");

    AlarmRecord saved = AlarmFormToRecord(form);
    EXPECT_EQ(saved.display_mask, 7);
    EXPECT_EQ(saved.flags, 3);
    EXPECT_EQ(saved.app_flags, 0);
    EXPECT_EQ(saved.beep_type, 3);
    EXPECT_EQ(static_cast<unsigned char>(saved.display_text[4]), 0xE9);
    EXPECT_STREQ(saved.condition_expression, "pid(13) > 6000");

    // Beep types other than 3, a display bit beyond the three displays.
    for (uint8_t beep : {0, 2, 7}) {
        AlarmRecord r = StoredAlarm();
        r.beep_type = beep;
        r.display_mask = 0x0D;
        ASSERT_FALSE(AlarmFormFromRecord(r, form));
        EXPECT_EQ(form.beepType, AlarmBeepType1);
        saved = AlarmFormToRecord(form);
        EXPECT_EQ(saved.beep_type, 2) << int(beep);
        EXPECT_EQ(saved.display_mask, 5);
    }

    // Texts: cut to the field with its NUL kept; characters beyond Latin-1 become "?".
    form.warningText = PWideString(std::u16string(120, u'W'));
    form.condition = PWideString(u"pid(12) \u20ac \U0001F600");
    // 120 'W' are cut to 99 bytes, leaving the field's last byte for the NUL. The euro sign and
    // the surrogate pair each become a single "?".
    saved = AlarmFormToRecord(form);
    EXPECT_EQ(strnlen(saved.display_text, sizeof saved.display_text), 99u);
    EXPECT_EQ(saved.display_text[98], 'W');
    EXPECT_STREQ(saved.condition_expression, "pid(12) ? ?");
}

TEST_F(EditorModels, AlarmSpinValuesAreClamped) {
    struct Case {
        uint8_t stored;
        int32_t shown;
        bool clamped;
    };
    // Duration is clamped to 1 to 5 and precision to 0 to 5, and the result reports whether
    // clamping happened. Durations 0, 6 and 255 show 1, 5 and 5; precisions 6 and 200 show 5.
    for (const Case& c :
         {Case{0, 1, true}, Case{1, 1, false}, Case{5, 5, false}, Case{6, 5, true}, Case{255, 5, true}}) {
        AlarmRecord r = StoredAlarm();
        r.duration = c.stored;
        AlarmForm form;
        EXPECT_EQ(AlarmFormFromRecord(r, form), c.clamped) << int(c.stored);
        EXPECT_EQ(form.duration, c.shown) << int(c.stored);
    }
    for (const Case& c : {Case{0, 0, false}, Case{5, 5, false}, Case{6, 5, true}, Case{200, 5, true}}) {
        CalcPidRecord r;
        std::memset(&r, 0, sizeof r);
        r.default_precision = c.stored;
        CalcPidForm form;
        EXPECT_EQ(CalcPidFormFromRecord(r, form), c.clamped) << int(c.stored);
        EXPECT_EQ(form.precision, c.shown) << int(c.stored);
    }
    // Through the cache: a stored duration 0 loads clamped.
    AlarmRecord zero = StoredAlarm();
    zero.duration = 0;
    ASSERT_TRUE(SetAlarm(1, 2, zero));
    bool clamped = false;
    // LoadAlarmForm reports the same clamp result through its pointer.
    EXPECT_EQ(LoadAlarmForm(1, 2, &clamped).duration, 1);
    EXPECT_TRUE(clamped);
}

// With nothing stored, both forms carry fixed defaults, and the flag is set to false, overwriting
// the true placed there first. An item that does not decode also gives the defaults, and a null
// flag pointer is accepted.
TEST_F(EditorModels, DefaultsWhenNothingIsStored) {
    bool clamped = true;
    const AlarmForm alarm = LoadAlarmForm(1, 5, &clamped);
    EXPECT_FALSE(clamped);
    EXPECT_FALSE(alarm.enabled || alarm.maskHud || alarm.maskDic || alarm.maskRadio || alarm.audible ||
                 alarm.continuous);
    EXPECT_EQ(alarm.duration, 1);
    EXPECT_EQ(alarm.beepType, AlarmBeepType1);
    EXPECT_EQ(Std(alarm.warningText), u"RPM Limit!");
    EXPECT_EQ(Std(alarm.condition), u"(pid(10) >= 5500)");

    clamped = true;
    const CalcPidForm calc = LoadCalcPidForm(1, 0, &clamped);
    EXPECT_FALSE(clamped);
    EXPECT_EQ(Std(calc.name), u"Calc PID Name");
    EXPECT_EQ(Std(calc.units), u"mph");
    EXPECT_EQ(Std(calc.acronym), u"MY_PID");
    EXPECT_EQ(calc.precision, 1);
    EXPECT_EQ(Std(calc.expression), u"(pid(12) * 2)");

    // An item that cannot be decoded loads as the defaults too.
    const unsigned char broken[] = {9, 1, 2};
    AppendUserDataItem(MakeUserDataItemId(1, UserDataItemTypeAlarm, 6), broken, sizeof broken);
    EXPECT_EQ(Std(LoadAlarmForm(1, 6, nullptr).warningText), u"RPM Limit!");
}

// CalcPidFormToRecord writes valid 1 and clears flags and app_flags, whatever was loaded. The
// acronym is cut to 9 bytes, and the Latin-1 byte in the name round-trips. A fresh form saves
// precision 1 and the default name.
TEST_F(EditorModels, CalcPidRecordRoundTrip) {
    CalcPidRecord stored;
    std::memset(&stored, 0, sizeof stored);
    stored.valid = 0;
    stored.flags = 9;
    stored.app_flags = 3;
    stored.default_precision = 2;
    std::strcpy(stored.name, "Boost \xB0");
    std::strcpy(stored.units, "psi");
    std::strcpy(stored.acronym, "BST");
    std::strcpy(stored.calculation_expression, "pid(12) / 2");
    CalcPidForm form;
    ASSERT_FALSE(CalcPidFormFromRecord(stored, form));
    EXPECT_EQ(Std(form.name), u"Boost \u00b0");

    form.acronym = PWideString(u"ABCDEFGHIJKL");
    const CalcPidRecord saved = CalcPidFormToRecord(form);
    EXPECT_EQ(saved.valid, 1);
    EXPECT_EQ(saved.flags, 0);
    EXPECT_EQ(saved.app_flags, 0);
    EXPECT_EQ(saved.default_precision, 2);
    EXPECT_STREQ(saved.acronym, "ABCDEFGHI");
    EXPECT_STREQ(saved.name, "Boost \xB0");
    EXPECT_STREQ(saved.units, "psi");
    EXPECT_STREQ(saved.calculation_expression, "pid(12) / 2");

    const CalcPidRecord defaults = CalcPidFormToRecord(CalcPidForm());
    EXPECT_EQ(defaults.valid, 1);
    EXPECT_EQ(defaults.default_precision, 1);
    EXPECT_STREQ(defaults.name, "Calc PID Name");
}

// Only texts whose stored form differs from what is shown are listed: a character beyond Latin-1
// that becomes "?", or a cut to the field length. Each entry carries its label and stored text, in
// field order. "Café °" is entirely Latin-1 and lists nothing.
TEST_F(EditorModels, TextsSaveDoesNotStoreAsShownAreNamed) {
    AlarmForm alarm;
    EXPECT_TRUE(AlarmStoredTextChanges(alarm).empty()) << "the defaults";
    alarm.warningText = PWideString(u"Caf\u00e9 \u00b0"); // Latin-1 throughout
    EXPECT_TRUE(AlarmStoredTextChanges(alarm).empty());
    alarm.warningText = PWideString(u"Boost \u20ac");
    alarm.condition = PWideString(u"pid(12) > 1 \U0001F600");
    std::vector<StoredTextChange> changes = AlarmStoredTextChanges(alarm);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(Std(changes[0].label), u"Alarm Warning Text:");
    EXPECT_EQ(Std(changes[0].stored), u"Boost ?");
    EXPECT_EQ(Std(changes[1].label), u"Alarm Condition Expression:");
    EXPECT_EQ(Std(changes[1].stored), u"pid(12) > 1 ?");
    // The question names each text, as shown and as stored.
    EXPECT_EQ(Std(StoredTextChangeQuestion(changes)),
              u"Some text cannot be stored as it is: the device keeps only Latin-1 characters (others become "
              u"\"?\") and a limited length.\n\n"
              u"Alarm Warning Text: \"Boost \u20ac\" is saved as \"Boost ?\"\n"
              u"Alarm Condition Expression: \"pid(12) > 1 \U0001F600\" is saved as \"pid(12) > 1 ?\"\n\n"
              u"Do you want to save it anyway?");

    CalcPidForm calc;
    EXPECT_TRUE(CalcPidStoredTextChanges(calc).empty());
    calc.units = PWideString(u"\u2103");
    calc.acronym = PWideString(u"ABCDEFGHIJKL"); // longer than its field: cut
    changes = CalcPidStoredTextChanges(calc);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(Std(changes[0].label), u"Units:");
    EXPECT_EQ(Std(changes[0].stored), u"?");
    EXPECT_EQ(Std(changes[1].label), u"Acronym:");
    EXPECT_EQ(Std(changes[1].stored), u"ABCDEFGHI");
    calc = CalcPidForm();
    // U+0151 is beyond Latin-1 and changes, while U+00D7 is within it and does not.
    calc.name = PWideString(u"N\u0151");
    calc.expression = PWideString(u"pid(12) \u00d7 2");
    changes = CalcPidStoredTextChanges(calc);
    ASSERT_EQ(changes.size(), 1u) << "\u00d7 is Latin-1";
    EXPECT_EQ(Std(changes[0].label), u"PID Name:");

    // The field limits the text controls take.
    EXPECT_EQ(AlarmWarningTextMaxBytes, 99u);
    EXPECT_EQ(AlarmConditionMaxBytes, 199u);
    EXPECT_EQ(CalcPidNameMaxBytes, 99u);
    EXPECT_EQ(CalcPidUnitsMaxBytes, 19u);
    EXPECT_EQ(CalcPidAcronymMaxBytes, 9u);
    EXPECT_EQ(CalcPidExpressionMaxBytes, 199u);
}

TEST_F(EditorModels, EditsAreCutBackToTheStoredLength) {
    // In Latin-1 each character is one byte and a surrogate pair becomes one "?": a, é, € and the
    // emoji give 4. In UTF-8 they give 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(StoredByteCount(PWideString(u"a\u00e9\u20ac\U0001F600"), StoredEncoding::Latin1), 4u);
    EXPECT_EQ(StoredByteCount(PWideString(u"a\u00e9\u20ac\U0001F600"), StoredEncoding::Utf8), 10u);

    struct Case {
        const char16_t* before;
        const char16_t* after;
        size_t max;
        StoredEncoding encoding;
        const char16_t* kept;
        uint32_t caret;
        bool cut;
    };
    const StoredEncoding L = StoredEncoding::Latin1, U = StoredEncoding::Utf8;
    // The edited text is compared with the previous one, the differing middle is treated as the
    // insertion, and as much of it is kept as fits in max bytes, with the caret after the kept
    // part. Pasting "ABCDEFGHI" into "MY_|PID" with max 9 keeps "ABC" (6 + 3 = 9) and puts the
    // caret at 6. If the text was already over the limit, the previous text is restored with cut
    // set.
    const Case cases[] = {
        {u"ABCDEFGHI", u"ABCDEFGHIJ", 9, L, u"ABCDEFGHI", 9, true},         // typing at the limit
        {u"ABCDEFGH", u"ABCDEFGH", 9, L, u"ABCDEFGH", 8, false},            // within it: unchanged
        {u"MY_PID", u"MY_ABCDEFGHIPID", 9, L, u"MY_ABCPID", 6, true},       // a paste in the middle
        {u"ABC", u"AXYZC", 4, L, u"AXYC", 3, true},                         // a selection replaced
        {u"abc", u"ab\u20ac\u20acc", 4, L, u"ab\u20acc", 3, true},          // "?" is one byte too
        {u"ab", u"ab\U0001F600\U0001F600", 3, L, u"ab\U0001F600", 3, true}, // a pair is one character
        {u"ab", u"ab\u00e9\u00e9", 4, U, u"ab\u00e9", 3, true},             // UTF-8: two bytes each
        {u"ab", u"ab\U0001F600", 5, U, u"ab", 2, true},                     // four bytes do not fit in three
        {u"ab", u"a\U0001F600b", 5, U, u"ab", 1, true},
        {u"xxxxx", u"xxxxxy", 3, L, u"xxxxx", 5, true}, // already too long: nothing removed
        {u"", u"\u20ac\u20ac", 3, U, u"\u20ac", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PWideToUtf8String(c.after).GetBuffer()));
        const LimitedEdit edit = LimitEdit(PWideString(c.before), PWideString(c.after), c.max, c.encoding);
        EXPECT_EQ(Std(edit.text), c.kept);
        EXPECT_EQ(edit.caret, c.caret);
        EXPECT_EQ(edit.cut, c.cut);
    }
}

// All eight combinations of enabled, continuous and audible are checked. 10023 is always enabled,
// the mask and text ids follow enabled, 10029 needs enabled and not continuous, and 10030 needs
// enabled and audible.
TEST_F(EditorModels, AlarmEnableMatrix) {
    const int maskAndTexts[] = {10024, 10025, 10026, 10027, 10028, 10035, 10036};
    for (int bits = 0; bits < 8; ++bits) {
        AlarmForm form;
        form.enabled = bits & 1;
        form.continuous = bits & 2;
        form.audible = bits & 4;
        SCOPED_TRACE(bits);
        EXPECT_TRUE(IsAlarmControlEnabled(10023, form));
        for (int id : maskAndTexts)
            EXPECT_EQ(IsAlarmControlEnabled(id, form), form.enabled) << id;
        EXPECT_EQ(IsAlarmControlEnabled(10029, form), form.enabled && !form.continuous);
        EXPECT_EQ(IsAlarmControlEnabled(10030, form), form.enabled && form.audible);
    }
}

// One box is shown per display bit the device supports, read afresh on each call.
TEST_F(EditorModels, MaskBoxesFollowTheDevicesDisplays) {
    SetSupportedDisplays(VehicleDisplayHud);
    AlarmMaskShown shown = GetAlarmMaskShown();
    EXPECT_TRUE(shown.hud);
    EXPECT_FALSE(shown.dic || shown.radio);
    SetSupportedDisplays(VehicleDisplayDic | VehicleDisplayRadio);
    shown = GetAlarmMaskShown();
    EXPECT_FALSE(shown.hud);
    EXPECT_TRUE(shown.dic && shown.radio);
}

// The expression must parse and evaluate. On failure the message gives the reason after a fixed
// heading.
TEST_F(EditorModels, ExpressionIsCheckedAsItWillBeStored) {
    PWideString message;
    EXPECT_TRUE(CheckStoredExpression(PWideString(u"(pid(12) * 2)"), message));
    EXPECT_TRUE(message.IsEmpty());

    EXPECT_FALSE(CheckStoredExpression(PWideString(u"rpm > 3"), message));
    EXPECT_EQ(Std(message), u"Expression parsing/evaluation failed!\n\nInvalid variable 'rpm'.");

    // 199 characters fit the field; 200 would be stored cut off, so they are refused.
    std::u16string sum = u"1";
    // Each step adds two characters to an odd length, so the loop stops at exactly 199.
    while (sum.size() < 199)
        sum += u"+1";
    ASSERT_EQ(sum.size(), 199u);
    EXPECT_TRUE(CheckStoredExpression(PWideString(sum), message));
    // The leading space counts, making 200 characters, and the expression is refused.
    EXPECT_FALSE(CheckStoredExpression(PWideString(u" " + sum), message));
    EXPECT_EQ(Std(message),
              u"Expression parsing/evaluation failed!\n\nThe expression is longer than 199 characters.");
}

} // namespace
