#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/device_cache.h"
#include "app/core/exchange_file.h"
#include "runtime/pxml.h"
#include "tests/app/exchange_test_util.h"
#include "tests/runtime/file_test_util.h"

namespace {

std::string Utf8(const PWideString& s) {
    return PWideToUtf8String(s.GetBuffer()).ToStd();
}

using exchangetest::PostedIds;

AlarmRecord Alarm(const char* text, const char* condition) {
    AlarmRecord a;
    std::memset(&a, 0, sizeof a);
    a.enabled = 1;
    a.display_mask = 3;
    a.flags = 2;
    a.app_flags = 7;
    a.duration = 200;
    a.beep_type = 255;
    std::strcpy(a.display_text, text);
    std::strcpy(a.condition_expression, condition);
    return a;
}

CalcPidRecord CalcPid() {
    CalcPidRecord c;
    std::memset(&c, 0, sizeof c);
    c.valid = 1;
    c.flags = 4;
    c.app_flags = 128;
    c.default_precision = 2;
    std::strcpy(c.acronym, "BOOST");
    std::strcpy(c.units, "psi");
    std::strcpy(c.name, "Boost\npressure");
    std::strcpy(c.calculation_expression, "(pid(11) - 101.3) * 0.145");
    return c;
}

bool SameAlarm(const AlarmRecord& a, const AlarmRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool SameCalcPid(const CalcPidRecord& a, const CalcPidRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A device with a HUD and a DIC but no radio display.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override { exchangetest::StartHudAndDicCache(&posted); }
    void TearDown() override { exchangetest::StopHudAndDicCache(); }

    // Profile 1: HUD pages 1 and 3, the device's default DIC page 2, alarm 3 only, calc PID 0.
    void FillProfileOne() {
        ASSERT_TRUE(
            SetPageDefinition(1, VehicleDisplayHud, 1, PWideString(u"Speed {13}\nA & B < C caf\u00e9")));
        ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayHud, 3, PWideString(u"x")));
        DefaultPageDefinition dic;
        std::memset(&dic, 0, sizeof dic);
        dic.VehicleDisplay = VehicleDisplayDic;
        dic.PageNumber = 2;
        std::strcpy(dic.PageDefinition, "RPM {12}");
        AppendDefaultPageDefinition(dic);
        ASSERT_TRUE(SetAlarm(1, 3, Alarm("Hot \xe9\ngo", "pid(5) > 110 & 1 < 2")));
        ASSERT_TRUE(SetCalcPid(1, 0, CalcPid()));
        posted.ids.clear();
    }

    static std::string Export(uint32_t profile, const std::vector<ExchangeCategory>& selection,
                              std::vector<ExchangeUnread>* unreadOut = nullptr) {
        PXmlTinyXml doc(PXmlStringModeWide);
        std::vector<ExchangeUnread> unread;
        EXPECT_TRUE(BuildExportDocument(doc, profile, selection, unread));
        if (unreadOut) *unreadOut = unread;
        PNarrowString printed;
        EXPECT_TRUE(doc.ToTextA(printed));
        return printed.ToStd();
    }

    PostedIds posted;
};

const char* const Golden =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
    "<orvane_configuration_data version=\"1\">\n"
    "    <hud revision=\"1\">\n"
    "        <page_definition page_number=\"1\">Speed {13}&#x0A;A &amp; B &lt; C "
    "caf\xc3\xa9</page_definition>\n"
    "        <page_definition page_number=\"3\">x</page_definition>\n"
    "    </hud>\n"
    "    <dic revision=\"1\">\n"
    "        <page_definition page_number=\"2\">RPM {12}</page_definition>\n"
    "    </dic>\n"
    "    <alarms revision=\"1\">\n"
    "        <alarm alarm_number=\"3\">\n"
    "            <enabled>1</enabled>\n"
    "            <display_mask>3</display_mask>\n"
    "            <flags>2</flags>\n"
    "            <app_flags>7</app_flags>\n"
    "            <duration>200</duration>\n"
    "            <beep_type>255</beep_type>\n"
    "            <display_text>Hot \xc3\xa9&#x0A;go</display_text>\n"
    "            <condition_expression>pid(5) &gt; 110 &amp; 1 &lt; 2</condition_expression>\n"
    "        </alarm>\n"
    "    </alarms>\n"
    "    <user_calc_pids revision=\"1\">\n"
    "        <user_calc_pid pid_number=\"0\">\n"
    "            <valid>1</valid>\n"
    "            <flags>4</flags>\n"
    "            <app_flags>128</app_flags>\n"
    "            <default_precision>2</default_precision>\n"
    "            <acronym>BOOST</acronym>\n"
    "            <units>psi</units>\n"
    "            <name>Boost&#x0A;pressure</name>\n"
    "            <calculation_expression>(pid(11) - 101.3) * 0.145</calculation_expression>\n"
    "        </user_calc_pid>\n"
    "    </user_calc_pids>\n"
    "</orvane_configuration_data>\n";

// ---- Export ---------------------------------------------------------------------------------------

TEST_F(Exchange, ExportTreeAndGoldenFile) {
    FillProfileOne();
    const std::vector<ExchangeCategory> tree = BuildExportCategories(1);
    // No radio display; only non-empty pages (the default DIC page counts) and readable records.
    ASSERT_EQ(tree.size(), 4u);
    std::vector<std::string> labels;
    for (const ExchangeCategory& c : tree) {
        labels.push_back(Utf8(ExchangeCategoryTitle(c.kind)));
        for (const ExchangeItem& item : c.items)
            labels.push_back("  " + Utf8(ExchangeItemLabel(c.kind, item, true)));
    }
    const std::vector<std::string> expected = {
        "HUD",
        "  HUD Display 1 [Speed {13} A & B < C caf\xc3\xa9]",
        "  HUD Display 3 [x]",
        "DIC",
        "  DIC Display 2 [RPM {12}]",
        "Alarms",
        "  Alarm 3 [Hot \xc3\xa9 go]",
        "User Calc PIDs",
        "  User Calc PID 0 [Boost\npressure]", // the export tree shows the name as stored
    };
    EXPECT_EQ(labels, expected);

    std::vector<ExchangeUnread> unread;
    EXPECT_EQ(Export(1, tree, &unread), Golden);
    EXPECT_TRUE(unread.empty());
    EXPECT_TRUE(posted.ids.empty()) << "an export writes nothing";
}

TEST_F(Exchange, GoldenFileReadsBackToTheSameRecords) {
    FillProfileOne();
    PXmlPugiXml doc(PXmlStringModeWide);
    ASSERT_EQ(LoadImportBytes(doc, Golden, std::strlen(Golden)), ExchangeLoadOk);
    const std::vector<ExchangeCategory> categories =
        ReadImportCategories(doc, VehicleDisplayHud | VehicleDisplayDic);
    ASSERT_EQ(categories.size(), 4u);

    ASSERT_EQ(categories[0].kind, ExchangeKindHud);
    ASSERT_EQ(categories[0].items.size(), 2u);
    EXPECT_EQ(categories[0].items[0].number, 1u);
    EXPECT_EQ(categories[0].items[0].text, GetPageDefinition(1, VehicleDisplayHud, 1));
    // Import labels show line feeds as spaces, the calculation PID name included.
    EXPECT_EQ(Utf8(ExchangeItemLabel(ExchangeKindCalcPids, categories[3].items[0], false)),
              "User Calc PID 0 [Boost pressure]");

    ASSERT_EQ(categories[2].kind, ExchangeKindAlarms);
    ASSERT_EQ(categories[2].items.size(), 1u);
    EXPECT_EQ(categories[2].items[0].number, 3u);
    AlarmRecord stored;
    ASSERT_TRUE(GetAlarm(1, 3, stored));
    EXPECT_TRUE(SameAlarm(DecodeAlarmElement(doc, categories[2].items[0].element), stored));

    ASSERT_EQ(categories[3].kind, ExchangeKindCalcPids);
    CalcPidRecord pid;
    ASSERT_TRUE(GetCalcPid(1, 0, pid));
    EXPECT_TRUE(SameCalcPid(DecodeCalcPidElement(doc, categories[3].items[0].element), pid));
}

TEST_F(Exchange, ExportWritesOnlyCheckedItemsAndListsUnreadableOnes) {
    FillProfileOne();
    ASSERT_TRUE(SetAlarm(1, 5, Alarm("Five", "1")));
    std::vector<ExchangeCategory> tree = BuildExportCategories(1);
    ASSERT_EQ(tree[2].kind, ExchangeKindAlarms);
    ASSERT_EQ(tree[2].items.size(), 2u);
    // HUD all unchecked: no section. Alarms: only alarm 5 checked.
    for (ExchangeItem& item : tree[0].items)
        item.checked = false;
    tree[2].items[0].checked = false;
    // A calculation PID that became unreadable since the tree was filled.
    UserDataItem broken;
    broken.id = MakeUserDataItemId(1, UserDataItemTypeCalcPid, 0);
    const unsigned char wrongVersion[] = {9, 0, 0};
    broken.SetBytes(wrongVersion, sizeof wrongVersion);
    ASSERT_TRUE(SetUserDataItem(broken));

    std::vector<ExchangeUnread> unread;
    PXmlTinyXml doc(PXmlStringModeWide);
    ASSERT_TRUE(BuildExportDocument(doc, 1, tree, unread));
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].kind, ExchangeKindCalcPids);
    EXPECT_EQ(unread[0].number, 0u);
    EXPECT_EQ(Utf8(ExchangeExportFailureMessage(unread[0].kind, unread[0].number)),
              "Failed to export user calc PID 0!");

    PXmlNode root = doc.GetRootElement();
    std::vector<std::string> sections;
    for (PXmlNode s = doc.FirstChildElement(root); s; s = doc.NextSiblingElement(root, s)) {
        std::string line = Utf8(PWideString(doc.GetElementName(s).Wide()));
        for (PXmlNode i = doc.FirstChildElement(s); i; i = doc.NextSiblingElement(s, i)) {
            const PWideString number(doc.GetAttributeValueAt(i, 0).Wide());
            line += " " + Utf8(number);
        }
        sections.push_back(line);
    }
    // The section of a category with a checked item is written even when its record failed.
    const std::vector<std::string> expected = {"dic 2", "alarms 5", "user_calc_pids"};
    EXPECT_EQ(sections, expected);
}

// ---- Round trip -------------------------------------------------------------------------------------

TEST_F(Exchange, ExportProfileOneImportIntoProfileTwo) {
    FillProfileOne();
    testutil::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    {
        PXmlTinyXml doc(PXmlStringModeWide);
        std::vector<ExchangeUnread> unread;
        ASSERT_TRUE(BuildExportDocument(doc, 1, BuildExportCategories(1), unread));
        ASSERT_TRUE(SaveExportDocument(doc, dir.Wide("profile 1 \u00e9.xml")));
    }
    EXPECT_EQ(testutil::ReadWhole(dir.File("profile 1 \xc3\xa9.xml")), Golden);

    PXmlPugiXml doc(PXmlStringModeWide);
    ASSERT_EQ(LoadImportFile(doc, dir.Wide("profile 1 \u00e9.xml")), ExchangeLoadOk);
    const std::vector<ExchangeCategory> categories =
        ReadImportCategories(doc, VehicleDisplayHud | VehicleDisplayDic);
    int questions = 0;
    ExchangeImportHooks hooks;
    hooks.isConnected = [] { return true; };
    hooks.continueAfterFailure = [&](ExchangeKind, uint32_t) { return ++questions, true; };
    EXPECT_EQ(RunImport(doc, 2, categories, hooks), ExchangeImportDone);
    EXPECT_EQ(questions, 0);

    // Profile 2 (0x2000), pages 0x100 + display code << 4 + page, alarms 0x200, calc PIDs 0x300.
    const std::vector<int64_t> ids = {0x2111, 0x2113, 0x2122, 0x2203, 0x2300};
    EXPECT_EQ(posted.ids, ids);
    for (uint32_t display : {VehicleDisplayHud, VehicleDisplayDic})
        for (uint32_t page = 1; page <= 8; ++page)
            EXPECT_EQ(GetPageDefinition(2, display, page), GetPageDefinition(1, display, page))
                << display << page;
    AlarmRecord a1, a2;
    ASSERT_TRUE(GetAlarm(1, 3, a1));
    ASSERT_TRUE(GetAlarm(2, 3, a2));
    EXPECT_TRUE(SameAlarm(a1, a2));
    CalcPidRecord c1, c2;
    ASSERT_TRUE(GetCalcPid(1, 0, c1));
    ASSERT_TRUE(GetCalcPid(2, 0, c2));
    EXPECT_TRUE(SameCalcPid(c1, c2));
}

// ---- Loading ------------------------------------------------------------------------------------------

TEST_F(Exchange, LoadStatusTable) {
    const std::string good = "<orvane_configuration_data version=\"1\"/>";
    struct Case {
        const char* what;
        std::string bytes;
        ExchangeLoadStatus status;
    } cases[] = {
        {"empty", "", ExchangeLoadFailed},
        {"not XML", "hello", ExchangeLoadFailed},
        {"not well formed", "<orvane_configuration_data version=\"1\"><hud>", ExchangeLoadFailed},
        {"declaration and comment only", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", ExchangeLoadFailed},
        {"other root", "<configuration version=\"1\"/>", ExchangeLoadInvalid},
        {"version 2", "<orvane_configuration_data version=\"2\"/>", ExchangeLoadInvalid},
        {"version 1.0", "<orvane_configuration_data version=\"1.0\"/>", ExchangeLoadInvalid},
        {"version with space", "<orvane_configuration_data version=\" 1\"/>", ExchangeLoadInvalid},
        {"no version", "<orvane_configuration_data/>", ExchangeLoadInvalid},
        {"root name case", "<Orvane_configuration_data version=\"1\"/>", ExchangeLoadInvalid},
        {"good", good, ExchangeLoadOk},
        {"good with CRLF", "<?xml version=\"1.0\"?>\r\n" + good + "\r\n", ExchangeLoadOk},
    };
    testutil::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PXmlPugiXml fromBytes(PXmlStringModeWide);
        EXPECT_EQ(LoadImportBytes(fromBytes, c.bytes.data(), c.bytes.size()), c.status);
        ASSERT_TRUE(testutil::WriteWhole(dir.File("f.xml"), c.bytes));
        PXmlPugiXml fromFile(PXmlStringModeWide);
        EXPECT_EQ(LoadImportFile(fromFile, dir.Wide("f.xml")), c.status);
    }

    PXmlPugiXml doc(PXmlStringModeWide);
    EXPECT_EQ(LoadImportFile(doc, dir.Wide("missing.xml")), ExchangeLoadFailed);
    EXPECT_EQ(LoadImportFile(doc, PUtf8ToWideString(dir.Path().c_str())), ExchangeLoadFailed) << "a folder";

    // A good document inside an enciphered container is not a plain file.
    PXmlTinyXml tiny(PXmlStringModeWide);
    ASSERT_TRUE(tiny.LoadFromTextA(PNarrowString(good.c_str())));
    ASSERT_TRUE(tiny.SaveToPath(dir.Wide("enciphered.xml"), PXmlCryptEnciphered));
    EXPECT_EQ(LoadImportFile(doc, dir.Wide("enciphered.xml")), ExchangeLoadFailed);
}

// Category titles and item numbers and texts of what a document offers.
std::vector<std::string> Offered(const std::string& body, uint32_t displays) {
    const std::string text =
        "<orvane_configuration_data version=\"1\">" + body + "</orvane_configuration_data>";
    PXmlPugiXml doc(PXmlStringModeWide);
    EXPECT_EQ(LoadImportBytes(doc, text.data(), text.size()), ExchangeLoadOk);
    std::vector<std::string> out;
    for (const ExchangeCategory& c : ReadImportCategories(doc, displays)) {
        out.push_back(Utf8(ExchangeCategoryTitle(c.kind)));
        for (const ExchangeItem& item : c.items)
            out.push_back(Utf8(ExchangeItemLabel(c.kind, item, false)));
    }
    return out;
}

TEST_F(Exchange, CategoriesOfferedByADocument) {
    const uint32_t hudDic = VehicleDisplayHud | VehicleDisplayDic;
    struct Case {
        const char* what;
        std::string body;
        uint32_t displays;
        std::vector<std::string> offered;
    } cases[] = {
        {"revision 2 and a missing revision are skipped",
         "<hud revision=\"2\"><page_definition page_number=\"1\">a</page_definition></hud>"
         "<dic><page_definition page_number=\"1\">b</page_definition></dic>",
         hudDic,
         {}},
        {"a radio section on a device without a radio display",
         "<radio revision=\"1\"><page_definition page_number=\"1\">r</page_definition></radio>",
         hudDic,
         {}},
        {"the same radio section on a device with one",
         "<radio revision=\"1\"><page_definition page_number=\"1\">r</page_definition></radio>",
         VehicleDisplayRadio,
         {"Radio", "Radio Display 1 [r]"}},
        {"alarms need no display; an empty section still gives its category",
         "<alarms revision=\"1\"/><user_calc_pids revision=\"1\"><junk/></user_calc_pids>",
         0,
         {"Alarms", "User Calc PIDs"}},
        {"unknown elements and text are skipped, kinds come in their fixed order",
         "<extra/>stray text<alarms revision=\"1\"><alarm "
         "alarm_number=\"2\"><display_text>A\r\nB</display_text>"
         "</alarm><page_definition page_number=\"4\">wrong section</page_definition></alarms>"
         "<hud revision=\"1\"><comment/><page_definition page_number=\"2\">h</page_definition></hud>",
         hudDic,
         {"HUD", "HUD Display 2 [h]", "Alarms", "Alarm 2 [A B]"}},
        {"a second section of a kind adds to the first category",
         "<alarms revision=\"1\"><alarm alarm_number=\"1\"/></alarms>"
         "<alarms revision=\"2\"><alarm alarm_number=\"6\"/></alarms>"
         "<alarms revision=\"1\"><alarm alarm_number=\"0\"/></alarms>",
         0,
         {"Alarms", "Alarm 1 []", "Alarm 0 []"}},
        {"missing numbers read as 0, out-of-range numbers are offered as written",
         "<user_calc_pids revision=\"1\"><user_calc_pid><name>n</name></user_calc_pid>"
         "<user_calc_pid pid_number=\"9\"/></user_calc_pids>",
         0,
         {"User Calc PIDs", "User Calc PID 0 [n]", "User Calc PID 9 []"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Offered(c.body, c.displays), c.offered);
    }
}

// ---- Decoding and applying -------------------------------------------------------------------------

TEST_F(Exchange, RecordElementsNarrowCutAndKeepLowBits) {
    const std::string longText(150, 'L');
    const std::string text =
        "<orvane_configuration_data version=\"1\"><alarms revision=\"1\">"
        "<alarm alarm_number=\"1\"><enabled>256</enabled><flags>257</flags><duration>-1</duration>"
        "<beep_type>x</beep_type><display_text>" +
        longText +
        "</display_text><condition_expression>caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"
        "</condition_expression></alarm></alarms>"
        "<user_calc_pids revision=\"1\"><user_calc_pid pid_number=\"2\">"
        "<default_precision>3</default_precision><acronym>ABCDEFGHIJKL</acronym><units>" +
        std::string(25, 'u') + "</units><name>" + longText + "</name><calculation_expression>" +
        std::string(250, 'e') +
        "</calculation_expression></user_calc_pid></user_calc_pids>"
        "</orvane_configuration_data>";
    PXmlPugiXml doc(PXmlStringModeWide);
    ASSERT_EQ(LoadImportBytes(doc, text.data(), text.size()), ExchangeLoadOk);
    const std::vector<ExchangeCategory> categories = ReadImportCategories(doc, 0);
    ASSERT_EQ(categories.size(), 2u);

    const AlarmRecord a = DecodeAlarmElement(doc, categories[0].items[0].element);
    EXPECT_EQ(a.enabled, 0) << "256 keeps its low 8 bits";
    EXPECT_EQ(a.flags, 1);
    EXPECT_EQ(a.duration, 255);
    EXPECT_EQ(a.beep_type, 0);
    EXPECT_EQ(a.display_mask, 0) << "missing";
    EXPECT_EQ(std::string(a.display_text), std::string(99, 'L'));
    // Latin-1 stays, anything beyond becomes "?" (a surrogate pair one "?").
    EXPECT_STREQ(a.condition_expression, "caf\xe9 ? ?");

    const CalcPidRecord c = DecodeCalcPidElement(doc, categories[1].items[0].element);
    EXPECT_EQ(c.valid, 0);
    EXPECT_EQ(c.default_precision, 3);
    EXPECT_STREQ(c.acronym, "ABCDEFGHI");
    EXPECT_EQ(std::string(c.units), std::string(19, 'u'));
    EXPECT_EQ(std::string(c.name), std::string(99, 'L'));
    EXPECT_EQ(std::string(c.calculation_expression), std::string(199, 'e'));
}

TEST_F(Exchange, ItemsOutsideWhatTheProgramShowsAreRefused) {
    const std::string text =
        "<orvane_configuration_data version=\"1\">"
        "<hud revision=\"1\">"
        "<page_definition page_number=\"0\">p0</page_definition>"
        "<page_definition page_number=\"1\">p1</page_definition>"
        "<page_definition page_number=\"9\">p9</page_definition>"
        "<page_definition page_number=\"4294967304\">wraps to 8</page_definition>"
        "<page_definition page_number=\"8\">" +
        std::string(1100, 'x') +
        "</page_definition>"
        "</hud>"
        "<alarms revision=\"1\">"
        "<alarm alarm_number=\"7\"/><alarm alarm_number=\"8\"/><alarm alarm_number=\"-1\"/>"
        "</alarms>"
        "<user_calc_pids revision=\"1\"><user_calc_pid pid_number=\"8\"/><user_calc_pid pid_number=\"0\"/>"
        "</user_calc_pids></orvane_configuration_data>";
    PXmlPugiXml doc(PXmlStringModeWide);
    ASSERT_EQ(LoadImportBytes(doc, text.data(), text.size()), ExchangeLoadOk);
    const std::vector<ExchangeCategory> categories = ReadImportCategories(doc, VehicleDisplayHud);
    ASSERT_EQ(categories.size(), 3u);

    std::vector<std::string> questions;
    ExchangeImportHooks hooks;
    hooks.continueAfterFailure = [&](ExchangeKind kind, uint32_t number) {
        questions.push_back(Utf8(ExchangeImportFailureQuestion(kind, number)));
        return true;
    };
    EXPECT_EQ(RunImport(doc, 3, categories, hooks), ExchangeImportDone);
    const std::string more = "!\n\nDo you want to continue importing?";
    const std::vector<std::string> expected = {
        "Failed to import HUD page 0" + more,      "Failed to import HUD page 9" + more,
        "Failed to import HUD page 8" + more, // 4294967304 is not page 8
        "Failed to import HUD page 8" + more, // too long for a device item
        "Failed to import alarm 8" + more,         "Failed to import alarm 4294967295" + more,
        "Failed to import user calc PID 8" + more,
    };
    EXPECT_EQ(questions, expected);
    const std::vector<int64_t> ids = {0x3111, 0x3207, 0x3300};
    EXPECT_EQ(posted.ids, ids) << "only the items the program can show are written";
    EXPECT_EQ(GetPageDefinition(3, VehicleDisplayHud, 8), PWideString());
}

TEST_F(Exchange, ImportStopsOnNoAndOnALostConnection) {
    const std::string text =
        "<orvane_configuration_data version=\"1\"><alarms revision=\"1\">"
        "<alarm alarm_number=\"0\"/><alarm alarm_number=\"12\"/><alarm alarm_number=\"2\"/>"
        "<alarm alarm_number=\"3\"/></alarms></orvane_configuration_data>";
    PXmlPugiXml doc(PXmlStringModeWide);
    ASSERT_EQ(LoadImportBytes(doc, text.data(), text.size()), ExchangeLoadOk);
    std::vector<ExchangeCategory> categories = ReadImportCategories(doc, 0);
    ASSERT_EQ(categories.size(), 1u);

    // No to the failure question: what was written before it stays.
    int questions = 0;
    ExchangeImportHooks no;
    no.continueAfterFailure = [&](ExchangeKind, uint32_t number) {
        EXPECT_EQ(number, 12u);
        return ++questions, false;
    };
    EXPECT_EQ(RunImport(doc, 1, categories, no), ExchangeImportStopped);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(posted.ids, std::vector<int64_t>{0x1200});

    // Unchecked items are skipped without a question.
    posted.ids.clear();
    categories[0].items[1].checked = false;
    EXPECT_EQ(RunImport(doc, 1, categories, no), ExchangeImportDone);
    EXPECT_EQ(posted.ids, (std::vector<int64_t>{0x1200, 0x1202, 0x1203}));

    // The connection goes after the first item: one stop, no further writes or questions.
    posted.ids.clear();
    categories[0].items[1].checked = true;
    int probes = 0;
    ExchangeImportHooks lost;
    lost.isConnected = [&] { return ++probes <= 1; };
    lost.continueAfterFailure = [&](ExchangeKind, uint32_t) { return ADD_FAILURE() << "asked", true; };
    EXPECT_EQ(RunImport(doc, 1, categories, lost), ExchangeImportDisconnected);
    EXPECT_EQ(posted.ids, std::vector<int64_t>{0x1200});
}

// ---- Saving -------------------------------------------------------------------------------------------

TEST_F(Exchange, SavingReplacesWholeOrFailsWithoutLeftovers) {
    FillProfileOne();
    PXmlTinyXml doc(PXmlStringModeWide);
    std::vector<ExchangeUnread> unread;
    ASSERT_TRUE(BuildExportDocument(doc, 1, BuildExportCategories(1), unread));

    testutil::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // An existing file is replaced and keeps its permissions; nothing else is left in the folder.
    ASSERT_TRUE(testutil::WriteWhole(dir.File("out.xml"), std::string(100000, 'o')));
    ASSERT_EQ(chmod(dir.File("out.xml").c_str(), 0640), 0);
    ASSERT_TRUE(SaveExportDocument(doc, dir.Wide("out.xml")));
    EXPECT_EQ(testutil::ReadWhole(dir.File("out.xml")), Golden);
    struct stat info;
    ASSERT_EQ(stat(dir.File("out.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Through a link, the link's target is replaced and the link stays.
    ASSERT_EQ(symlink(dir.File("out.xml").c_str(), dir.File("link.xml").c_str()), 0);
    ASSERT_TRUE(testutil::WriteWhole(dir.File("out.xml"), "old"));
    ASSERT_TRUE(SaveExportDocument(doc, dir.Wide("link.xml")));
    EXPECT_EQ(testutil::ReadWhole(dir.File("out.xml")), Golden);
    ASSERT_EQ(lstat(dir.File("link.xml").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // A full device, a missing folder and a folder as the target all fail.
    EXPECT_FALSE(SaveExportDocument(doc, PWideString(u"/dev/full")));
    EXPECT_FALSE(SaveExportDocument(doc, dir.Wide("no such folder/out.xml")));
    ASSERT_EQ(mkdir(dir.File("folder.xml").c_str(), 0755), 0);
    EXPECT_FALSE(SaveExportDocument(doc, dir.Wide("folder.xml")));
    EXPECT_FALSE(SaveExportDocument(doc, PWideString()));

    std::vector<std::string> names;
    if (DIR* d = opendir(dir.Path().c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.xml", "link.xml", "out.xml"}));
}

} // namespace
