/*
 * Checks the exchange file code against a device data cache held in memory. Export builds a
 * category tree and an XML document from a profile's pages, alarms and calculation PIDs; import
 * loads bytes or a file, reads the categories the document offers for the device's displays, and
 * writes each checked item through RunImport. The Exchange fixture starts a cache with a HUD and a
 * DIC and collects, in posted, the id of every item the cache is asked to write, which is how the
 * tests see what an import stored. Export runs BuildExportCategories, BuildExportDocument and
 * SaveExportDocument in that order, and import runs a loader, then ReadImportCategories, then
 * RunImport with hooks that answer connection probes and failure questions. The Golden text is the
 * exact printed export of profile 1 and ties both directions together.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/device_cache.h"
#include "app/core/exchange_file.h"
#include "runtime/pxml.h"
#include "tests/app/cache_records.h"
#include "tests/app/exchange_test_util.h"
#include "tests/runtime/file_test_util.h"

namespace {

// Turns a wide string into UTF-8 bytes, so expectations can be written as narrow literals where é
// is the two bytes C3 A9.
std::string Utf8(const PWideString& s) {
    return PWideToUtf8String(s.GetBuffer()).ToStd();
}

using exchangetest::PostedIds;

// The whole record is zeroed before any field is set, so unused string tails and padding are zero
// and SameAlarm's byte comparison sees only the set fields. Each numeric field gets a distinct
// non-zero value so the golden file shows every one of them, and a beep_type of 255 is the top of
// a byte.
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

// The name carries a line feed, so an export must escape it as &#x0A; and the two tree label forms
// can be told apart.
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

// Compares every byte of the records, padding and string tails included, so it holds only for
// records that were zeroed before they were filled, as the helpers above do.
bool SameAlarm(const AlarmRecord& a, const AlarmRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool SameCalcPid(const CalcPidRecord& a, const CalcPidRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A device with a HUD and a DIC but no radio display.
class Exchange : public ::testing::Test {
protected:
    // Each test starts with a fresh cache that reports its writes into posted, and TearDown stops
    // it again.
    void SetUp() override { exchangetest::StartHudAndDicCache(&posted); }
    void TearDown() override { exchangetest::StopHudAndDicCache(); }

    // Profile 1: HUD pages 1 and 3, the device's default DIC page 2, alarm 3 only, calc PID 0.
    void FillProfileOne() {
        ASSERT_TRUE(
            SetPageDefinition(1, VehicleDisplayHud, 1, PWideString(u"Speed {13}\nA & B < C caf\u00e9")));
        ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayHud, 3, PWideString(u"x")));
        AppendDefaultPageDefinition(cachetest::DefaultPageRecord(VehicleDisplayDic, 2, "RPM {12}"));
        ASSERT_TRUE(SetAlarm(1, 3, Alarm("Hot \xe9\ngo", "pid(5) > 110 & 1 < 2")));
        ASSERT_TRUE(SetCalcPid(1, 0, CalcPid()));
        posted.ids.clear();
    }

    // Builds the document with the TinyXml backend and prints it to text, so the caller can
    // compare it with Golden. The unreadable records are copied out only when unreadOut is given.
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

    // Ids of the items the cache was asked to write, in the order of the requests.
    PostedIds posted;
};

// The line feeds are written as &#x0A;, the characters &, < and > as entities, and the alarm's é,
// which is stored as one Latin-1 byte, as UTF-8. The DIC section shows the default page 2, which
// is not stored as an item of profile 1.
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
    // Exporting the whole tree prints Golden exactly, finds every record readable, and, per the
    // check below, writes nothing to the device.
    EXPECT_EQ(Export(1, tree, &unread), Golden);
    EXPECT_TRUE(unread.empty());
    EXPECT_TRUE(posted.ids.empty()) << "an export writes nothing";
}

TEST_F(Exchange, GoldenFileReadsBackToTheSameRecords) {
    FillProfileOne();
    PXmlPugiXml doc(PXmlStringModeWide);
    // The Golden text is read with the pugixml backend, a different one from the TinyXml backend
    // that printed it.
    ASSERT_EQ(LoadImportBytes(doc, Golden, std::strlen(Golden)), ExchangeLoadOk);
    const std::vector<ExchangeCategory> categories =
        ReadImportCategories(doc, VehicleDisplayHud | VehicleDisplayDic);
    ASSERT_EQ(categories.size(), 4u);

    ASSERT_EQ(categories[0].kind, ExchangeKindHud);
    ASSERT_EQ(categories[0].items.size(), 2u);
    EXPECT_EQ(categories[0].items[0].number, 1u);
    // The page text read back equals the stored one, so &#x0A; has become a line feed again and é
    // has become U+00E9.
    EXPECT_EQ(categories[0].items[0].text, GetPageDefinition(1, VehicleDisplayHud, 1));
    // Import labels show line feeds as spaces, the calculation PID name included.
    EXPECT_EQ(Utf8(ExchangeItemLabel(ExchangeKindCalcPids, categories[3].items[0], false)),
              "User Calc PID 0 [Boost pressure]");

    ASSERT_EQ(categories[2].kind, ExchangeKindAlarms);
    ASSERT_EQ(categories[2].items.size(), 1u);
    EXPECT_EQ(categories[2].items[0].number, 3u);
    AlarmRecord stored;
    ASSERT_TRUE(GetAlarm(1, 3, stored));
    // The alarm decoded from the file matches the stored record byte for byte: the UTF-8 é has
    // become the single Latin-1 byte again, and every numeric field has come back.
    EXPECT_TRUE(SameAlarm(DecodeAlarmElement(doc, categories[2].items[0].element), stored));

    ASSERT_EQ(categories[3].kind, ExchangeKindCalcPids);
    CalcPidRecord pid;
    ASSERT_TRUE(GetCalcPid(1, 0, pid));
    EXPECT_TRUE(SameCalcPid(DecodeCalcPidElement(doc, categories[3].items[0].element), pid));
}

TEST_F(Exchange, ExportWritesOnlyCheckedItemsAndListsUnreadableOnes) {
    FillProfileOne();
    // A second alarm makes the alarms category hold two items, alarm 3 first and then alarm 5, so
    // unchecking the first item leaves only 5.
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

    // Lists each section by its element name followed by the first attribute of each of its items,
    // which is the page, alarm or PID number.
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
    // The HUD section is missing because none of its items is checked, the alarms section holds
    // only alarm 5, and the calculation PID section is written empty.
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
        // The wide name holds a space and é. Reading the same path through its UTF-8 bytes shows
        // that the name is stored on disk as UTF-8.
        ASSERT_TRUE(SaveExportDocument(doc, dir.Wide("profile 1 \u00e9.xml")));
    }
    // The saved file is byte for byte the text that Export printed for the same tree.
    EXPECT_EQ(testutil::ReadWhole(dir.File("profile 1 \xc3\xa9.xml")), Golden);

    PXmlPugiXml doc(PXmlStringModeWide);
    ASSERT_EQ(LoadImportFile(doc, dir.Wide("profile 1 \u00e9.xml")), ExchangeLoadOk);
    const std::vector<ExchangeCategory> categories =
        ReadImportCategories(doc, VehicleDisplayHud | VehicleDisplayDic);
    int questions = 0;
    ExchangeImportHooks hooks;
    hooks.isConnected = [] { return true; };
    // The comma operator counts the question and then answers yes. A count of zero below means
    // that no item failed.
    hooks.continueAfterFailure = [&](ExchangeKind, uint32_t) { return ++questions, true; };
    EXPECT_EQ(RunImport(doc, 2, categories, hooks), ExchangeImportDone);
    EXPECT_EQ(questions, 0);

    // Profile 2 (0x2000), pages 0x100 + display code << 4 + page, alarms 0x200, calc PIDs 0x300.
    const std::vector<int64_t> ids = {0x2111, 0x2113, 0x2122, 0x2203, 0x2300};
    EXPECT_EQ(posted.ids, ids);
    // All eight pages of both displays are compared, so a page that was empty in profile 1 must
    // stay empty in profile 2.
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
    // Bytes that do not parse to a document load as Failed. A parsed document loads as Invalid
    // unless its root is exactly orvane_configuration_data with a version attribute of exactly
    // "1": case, spaces and "1.0" all count.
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
    // Every case goes through both loaders, and the file loader rereads the same file name,
    // rewritten with each case's bytes.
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
    // A folder path is refused as Failed, like a missing file.
    EXPECT_EQ(LoadImportFile(doc, PUtf8ToWideString(dir.Path().c_str())), ExchangeLoadFailed) << "a folder";

    // A good document inside an enciphered container is not a plain file.
    PXmlTinyXml tiny(PXmlStringModeWide);
    ASSERT_TRUE(tiny.LoadFromTextA(PNarrowString(good.c_str())));
    // A document saved in enciphered form is refused by the import loader as Failed, even though
    // the plain text inside it would load.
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
    // A section counts only with revision exactly "1". Radio pages need VehicleDisplayRadio in the
    // mask, while alarms and calculation PIDs need no display bit, and an empty section still
    // gives its category. Categories come in a fixed order whatever the file's order, and a later
    // section of the same kind appends to the first. "\r\n" shows as one space, and a missing
    // number reads as 0.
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
    // At 150 characters, the text is longer than any of the record's text fields, so each field
    // shows where it cuts.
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
    // A mask of 0 is enough because alarms and calculation PIDs need no display, so exactly two
    // categories are read.
    const std::vector<ExchangeCategory> categories = ReadImportCategories(doc, 0);
    ASSERT_EQ(categories.size(), 2u);

    const AlarmRecord a = DecodeAlarmElement(doc, categories[0].items[0].element);
    // Numbers keep their low 8 bits: 256 becomes 0, 257 becomes 1, and -1 becomes 255. Text that
    // does not parse, such as beep_type "x", and a missing element both read as 0.
    EXPECT_EQ(a.enabled, 0) << "256 keeps its low 8 bits";
    EXPECT_EQ(a.flags, 1);
    EXPECT_EQ(a.duration, 255);
    EXPECT_EQ(a.beep_type, 0);
    EXPECT_EQ(a.display_mask, 0) << "missing";
    // display_text is cut to 99 characters. Further down, the acronym is cut to 9, the units to
    // 19, the name to 99 and the expression to 199.
    EXPECT_EQ(std::string(a.display_text), std::string(99, 'L'));
    // Latin-1 stays, anything beyond becomes "?" (a surrogate pair one "?").
    EXPECT_STREQ(a.condition_expression, "caf\xe9 ? ?");

    const CalcPidRecord c = DecodeCalcPidElement(doc, categories[1].items[0].element);
    // valid is missing from the element, so it reads as 0 even though the PID carries other data.
    EXPECT_EQ(c.valid, 0);
    EXPECT_EQ(c.default_precision, 3);
    EXPECT_STREQ(c.acronym, "ABCDEFGHI");
    EXPECT_EQ(std::string(c.units), std::string(19, 'u'));
    EXPECT_EQ(std::string(c.name), std::string(99, 'L'));
    EXPECT_EQ(std::string(c.calculation_expression), std::string(199, 'e'));
}

// Only HUD pages 1 to 8, alarms 0 to 7 and calculation PIDs 0 to 7 are written. 4294967304 is 2^32
// + 8 and would wrap to 8 in 32 bits, yet it is refused. 1100 bytes are more than a page item
// holds. An alarm number of -1 is reported as 4294967295.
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
    // Only the HUD is in the mask, so the three categories are HUD, alarms and calculation PIDs.
    const std::vector<ExchangeCategory> categories = ReadImportCategories(doc, VehicleDisplayHud);
    ASSERT_EQ(categories.size(), 3u);

    std::vector<std::string> questions;
    ExchangeImportHooks hooks;
    hooks.continueAfterFailure = [&](ExchangeKind kind, uint32_t number) {
        questions.push_back(Utf8(ExchangeImportFailureQuestion(kind, number)));
        return true;
    };
    // Each refused item asks one question, in document order. The hook answers yes each time, so
    // the import still ends as Done.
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
    // The writes that get through are, for profile 3: HUD page 1 (0x3111), alarm 7 (0x3207) and
    // calculation PID 0 (0x3300).
    const std::vector<int64_t> ids = {0x3111, 0x3207, 0x3300};
    EXPECT_EQ(posted.ids, ids) << "only the items the program can show are written";
    // The overlong page 8 was refused and not written, so profile 3 has no page 8.
    EXPECT_EQ(GetPageDefinition(3, VehicleDisplayHud, 8), PWideString());
}

TEST_F(Exchange, ImportStopsOnNoAndOnALostConnection) {
    const std::string text =
        "<orvane_configuration_data version=\"1\"><alarms revision=\"1\">"
        "<alarm alarm_number=\"0\"/><alarm alarm_number=\"12\"/><alarm alarm_number=\"2\"/>"
        "<alarm alarm_number=\"3\"/></alarms></orvane_configuration_data>";
    // Alarm 12 lies outside 0 to 7, so it is the only item that fails.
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
    // Answering no at alarm 12 stops the import with alarms 2 and 3 unwritten, while alarm 0,
    // written before it, stays.
    EXPECT_EQ(RunImport(doc, 1, categories, no), ExchangeImportStopped);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(posted.ids, std::vector<int64_t>{0x1200});

    // Unchecked items are skipped without a question.
    posted.ids.clear();
    categories[0].items[1].checked = false;
    EXPECT_EQ(RunImport(doc, 1, categories, no), ExchangeImportDone);
    // With alarm 12 unchecked, the same no-answering hooks are never called, and alarms 0, 2 and 3
    // are written in order.
    EXPECT_EQ(posted.ids, (std::vector<int64_t>{0x1200, 0x1202, 0x1203}));

    // The connection goes after the first item: one stop, no further writes or questions.
    posted.ids.clear();
    categories[0].items[1].checked = true;
    int probes = 0;
    ExchangeImportHooks lost;
    // The probe says connected only the first time it is called. The expectations require a probe
    // before each item: alarm 0 is written, the second probe ends the import before alarm 12 can
    // fail and ask, and nothing further is written.
    lost.isConnected = [&] { return ++probes <= 1; };
    lost.continueAfterFailure = [&](ExchangeKind, uint32_t) { return ADD_FAILURE() << "asked", true; };
    EXPECT_EQ(RunImport(doc, 1, categories, lost), ExchangeImportDisconnected);
    EXPECT_EQ(posted.ids, std::vector<int64_t>{0x1200});
}

// ---- Texts that must come back as they went out, and files that must not be read -----------------

// The profile's pages of both displays, alarms and calculation PIDs are those of profile 1.
void ExpectSameAsProfileOne(uint32_t profile) {
    // Checks all eight pages of both displays, and alarms and calculation PIDs 0 to 7. Each Get
    // must succeed for both profiles or fail for both.
    for (uint32_t display : {VehicleDisplayHud, VehicleDisplayDic})
        for (uint32_t page = 1; page <= 8; ++page)
            EXPECT_EQ(Utf8(GetPageDefinition(profile, display, page)),
                      Utf8(GetPageDefinition(1, display, page)))
                << display << " page " << page;
    for (uint32_t index = 0; index < 8; ++index) {
        AlarmRecord a1, a2;
        CalcPidRecord c1, c2;
        ASSERT_EQ(GetAlarm(profile, index, a2), GetAlarm(1, index, a1)) << index;
        EXPECT_TRUE(SameAlarm(a1, a2)) << "alarm " << index;
        ASSERT_EQ(GetCalcPid(profile, index, c2), GetCalcPid(1, index, c1)) << index;
        EXPECT_TRUE(SameCalcPid(c1, c2)) << "calc PID " << index;
    }
}

// Imports every category the document offers for a HUD and DIC device. Each failure is counted
// through the pointer and answered yes, so the import runs to the end.
ExchangeImportOutcome ImportAll(PXml& doc, uint32_t profile, int* questions) {
    ExchangeImportHooks hooks;
    hooks.continueAfterFailure = [=](ExchangeKind, uint32_t) { return ++*questions, true; };
    return RunImport(doc, profile, ReadImportCategories(doc, VehicleDisplayHud | VehicleDisplayDic), hooks);
}

TEST_F(Exchange, EveryKindOfTextComesBackAsItWentOut) {
    // Pages are UTF-8 on the device, so every character is kept.
    const PWideString pages[] = {
        u"   ",                          // white space only
        u" \n  \n ",                     // line ends around spaces
        u"  Speed {13}  \n\tRPM {12}\n", // lines with white space around them
        u"caf\u00e9 \u00f1 \u00ff",      // Latin-1
        u"\u20ac \u4e2d \U0001F600",     // beyond Latin-1
        u"a\x01"
        u"b\x1f"
        u"c\rd\x7f"
        u"e", // control characters
    };
    // HUD pages 1 to 6 take the six texts in order, and a DIC page holding only a line feed is
    // added below.
    for (uint32_t page = 1; page <= 6; ++page)
        ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayHud, page, pages[page - 1]));
    ASSERT_TRUE(SetPageDefinition(1, VehicleDisplayDic, 8, PWideString(u"\n")));
    // Record texts are Latin-1; what lies beyond was narrowed to "?" when it was first imported.
    ASSERT_TRUE(SetAlarm(1, 0, Alarm("   ", "\t")));
    ASSERT_TRUE(SetAlarm(1, 1, Alarm(" Hot \xe9\n\x01go ", "  pid(5) > 1  ")));
    CalcPidRecord pid = CalcPid();
    std::strcpy(pid.name, "  ");
    std::strcpy(pid.units, "\xb0"
                           "C");
    std::strcpy(pid.acronym, "\x01X ");
    std::strcpy(pid.calculation_expression, " \n ");
    ASSERT_TRUE(SetCalcPid(1, 0, pid));
    // In this document, the euro sign and the CJK character lie beyond Latin-1. Importing it into
    // profile 1 first makes the profile's alarm 2 and PID 1 already hold "?" texts, which the
    // round trip below must then keep.
    const std::string narrowed =
        "<orvane_configuration_data version=\"1\"><alarms revision=\"1\"><alarm alarm_number=\"2\">"
        "<display_text>\xe2\x82\xac \xc3\xa9</display_text><condition_expression>   </condition_expression>"
        "</alarm></alarms><user_calc_pids revision=\"1\"><user_calc_pid "
        "pid_number=\"1\"><name>\xe4\xb8\xad</name>"
        "<units> </units></user_calc_pid></user_calc_pids></orvane_configuration_data>";
    int questions = 0;
    {
        PXmlPugiXml doc(PXmlStringModeWide);
        ASSERT_EQ(LoadImportBytes(doc, narrowed.data(), narrowed.size()), ExchangeLoadOk);
        ASSERT_EQ(ImportAll(doc, 1, &questions), ExchangeImportDone);
    }
    AlarmRecord a;
    ASSERT_TRUE(GetAlarm(1, 2, a));
    // The euro sign has become "?" and the é has become its Latin-1 byte. The condition's three
    // spaces are kept, not trimmed.
    EXPECT_STREQ(a.display_text, "? \xe9");
    EXPECT_STREQ(a.condition_expression, "   ");

    // Profile 1 out through a file, into profile 2.
    testutil::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    PXmlTinyXml out(PXmlStringModeWide);
    std::vector<ExchangeUnread> unread;
    ASSERT_TRUE(BuildExportDocument(out, 1, BuildExportCategories(1), unread));
    ASSERT_TRUE(SaveExportDocument(out, dir.Wide("all.xml")));
    // Control characters and the Latin-1 record bytes still leave a saved file that is strict
    // UTF-8.
    EXPECT_TRUE(PIsStrictUtf8(testutil::ReadWhole(dir.File("all.xml")).c_str()));
    PXmlPugiXml in(PXmlStringModeWide);
    ASSERT_EQ(LoadImportFile(in, dir.Wide("all.xml")), ExchangeLoadOk);
    ASSERT_EQ(ImportAll(in, 2, &questions), ExchangeImportDone);
    EXPECT_EQ(questions, 0);
    // Pages with white space only, surrounding white space and control characters come back
    // exactly, so neither export nor import trims or drops characters.
    for (uint32_t page = 1; page <= 6; ++page)
        EXPECT_EQ(Utf8(GetPageDefinition(2, VehicleDisplayHud, page)), Utf8(pages[page - 1])) << page;
    ExpectSameAsProfileOne(2);
}

TEST_F(Exchange, DeviceTextsThatAreNotUtf8ExportAsReplacementCharacters) {
    // Bytes another tool stored: each bad sequence becomes U+FFFD, its neighbours stay.
    const struct {
        const char* stored;
        const char16_t* exported;
    } cases[] = {
        {"caf\xE9 ok", u"caf\uFFFD ok"},
        {"x\xE2\x82 ok", u"x\uFFFD ok"},
        {"a\xC0\xAF"
         "b",
         u"a\uFFFD\uFFFD"
         "b"},
        {"a\xED\xA0\x80"
         "b",
         u"a\uFFFD\uFFFD\uFFFD"
         "b"},
        {"pair \xED\xA0\xBD\xED\xB8\x80", u"pair \U0001F600"},
        {"cut \xF0\x9F\x98", u"cut \uFFFD"},
    };
    // Each case goes into its own HUD page, pages 1 to 6, with its terminating zero byte included
    // in the item.
    uint32_t page = 1;
    for (const auto& c : cases) {
        UserDataItem item;
        item.id = MakePageDefinitionItemId(1, UserDataItemTypePageDefinition, VehicleDisplayHud, page++);
        // The items are written straight, bypassing SetPageDefinition, so the bytes are stored as
        // given even though they are not UTF-8.
        item.SetBytes(reinterpret_cast<const unsigned char*>(c.stored), uint32_t(std::strlen(c.stored) + 1));
        ASSERT_TRUE(SetUserDataItem(item));
    }
    const std::string printed = Export(1, BuildExportCategories(1));
    // However bad the stored bytes, the printed export is strict UTF-8.
    EXPECT_TRUE(PIsStrictUtf8(printed.c_str())) << printed;
    PXmlPugiXml doc(PXmlStringModeWide);
    ASSERT_EQ(LoadImportBytes(doc, printed.data(), printed.size()), ExchangeLoadOk);
    const std::vector<ExchangeCategory> categories = ReadImportCategories(doc, VehicleDisplayHud);
    ASSERT_EQ(categories.size(), 1u);
    ASSERT_EQ(categories[0].items.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Utf8(categories[0].items[i].text), Utf8(PWideString(cases[i].exported))) << i;
}

TEST_F(Exchange, FilesThatAreNotTheirEncodingAreRefusedWithTheReason) {
    const auto file = [](const std::string& declaration, const std::string& text) {
        return declaration +
               "\n<orvane_configuration_data version=\"1\"><hud revision=\"1\">\n"
               "<page_definition page_number=\"1\">" +
               text + "</page_definition></hud></orvane_configuration_data>";
    };
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Case {
        const char* what;
        std::string bytes;
        // A case with a null page must be refused with reason. Otherwise it must load and import
        // page 1 as the given text.
        const char16_t* page;   // null: refused
        const char16_t* reason; // when refused
    } cases[] = {
        {"a Latin-1 byte", file(utf8, "caf\xE9 ok"), nullptr, u"The file is not valid UTF-8 text (line 3)."},
        {"a cut-short sequence", file(utf8, "x\xE2\x82 ok"), nullptr,
         u"The file is not valid UTF-8 text (line 3)."},
        {"an overlong form",
         file("", "a\xC0\xAF"
                  "b"),
         nullptr, u"The file is not valid UTF-8 text (line 3)."},
        {"windows-1252", file("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "caf\xE9 \x80"),
         u"caf\u00e9 \u20ac", nullptr},
        {"ISO-8859-1", file("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "caf\xE9"), u"caf\u00e9",
         nullptr},
        {"another encoding", file("<?xml version=\"1.0\" encoding=\"KOI8-R\"?>", "x"), nullptr,
         u"The file's encoding \"KOI8-R\" is not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PXmlPugiXml doc(PXmlStringModeWide);
        PWideString reason;
        // Passing a reason pointer makes the loader say why it refused. On success, the reason
        // stays empty.
        const ExchangeLoadStatus status = LoadImportBytes(doc, c.bytes.data(), c.bytes.size(), &reason);
        if (!c.page) {
            EXPECT_EQ(status, ExchangeLoadFailed);
            EXPECT_EQ(Utf8(reason), Utf8(PWideString(c.reason)));
            continue;
        }
        ASSERT_EQ(status, ExchangeLoadOk);
        EXPECT_TRUE(reason.IsEmpty());
        int questions = 0;
        ASSERT_EQ(ImportAll(doc, 1, &questions), ExchangeImportDone);
        // The windows-1252 and ISO-8859-1 files are converted when they are read, so the stored
        // page holds é, and 0x80 becomes the euro sign under windows-1252.
        EXPECT_EQ(Utf8(GetPageDefinition(1, VehicleDisplayHud, 1)), Utf8(PWideString(c.page)));
    }
}

TEST_F(Exchange, PageTextsLongerThanAnItemAreRefusedAtOnce) {
    const auto file = [](const std::string& content) {
        return "<orvane_configuration_data version=\"1\"><hud revision=\"1\"><page_definition "
               "page_number=\"1\">" +
               content + "</page_definition></hud></orvane_configuration_data>";
    };
    // Each reference is 12 bytes, so 1,200,000 of them make 14,400,000 bytes. That stays under the
    // byte limit, so the file still loads, and the page is refused only when it is imported.
    std::string references;
    for (int i = 0; i < 1200000; ++i)
        references += "&undeclared;";
    std::string twoByte;
    // 511 two-byte characters are 1022 bytes. One more "x" makes 1023, the most a page holds,
    // while a 512th "é" makes 1024 and is refused.
    for (int i = 0; i < 511; ++i)
        twoByte += "\xc3\xa9";
    struct Case {
        const char* what;
        std::string content;
        bool stored;
    } cases[] = {
        {"1023 bytes", std::string(1023, 'x'), true},
        {"1023 bytes of two-byte characters", twoByte + "x", true},
        {"1024 bytes", std::string(1024, 'x'), false},
        {"1024 bytes of two-byte characters", twoByte + "\xc3\xa9", false},
        {"8 MB of text", std::string(8 << 20, 'x'), false},
        {"8 MB of CDATA", "<![CDATA[" + std::string(8 << 20, 'x') + "]]>", false},
        {"14 MB of references to an undeclared entity", references, false},
        {"20 MB of text", std::string(20 << 20, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restarting the cache for each case makes page 1 start empty, so the emptiness check
        // below reflects only this case.
        exchangetest::StartHudAndDicCache(&posted);
        posted.ids.clear();
        const std::string bytes = file(c.content);
        PXmlPugiXml doc(PXmlStringModeWide);
        // A file over ExchangeImportMaxBytes is refused by the loader before parsing. Only the 20
        // MB case goes this way here, while the 8 MB and 14 MB cases load and are refused at
        // import.
        if (bytes.size() > ExchangeImportMaxBytes) {
            // Such a file is not even read.
            EXPECT_EQ(LoadImportBytes(doc, bytes.data(), bytes.size()), ExchangeLoadFailed);
            continue;
        }
        ASSERT_EQ(LoadImportBytes(doc, bytes.data(), bytes.size()), ExchangeLoadOk);
        int questions = 0;
        ASSERT_EQ(ImportAll(doc, 1, &questions), ExchangeImportDone);
        // A page too long for an item is refused with exactly one question and no write.
        EXPECT_EQ(questions, c.stored ? 0 : 1);
        EXPECT_EQ(posted.ids.size(), c.stored ? 1u : 0u);
        EXPECT_EQ(GetPageDefinition(1, VehicleDisplayHud, 1).IsEmpty(), !c.stored);
    }
}

// The import tree shows each page's text in its label. A file may carry a page of megabytes (it is
// refused when imported): its label is cut, or the tree would take the toolkit many seconds and
// over a gigabyte to lay out. Every text a page can hold is shown whole.
TEST_F(Exchange, LabelsOfTextsNoItemHoldsAreCut) {
    const auto load = [](const std::string& content) {
        const std::string bytes =
            "<orvane_configuration_data version=\"1\"><hud revision=\"1\"><page_definition "
            "page_number=\"1\">" +
            content + "</page_definition></hud></orvane_configuration_data>";
        PXmlPugiXml doc(PXmlStringModeWide);
        EXPECT_EQ(LoadImportBytes(doc, bytes.data(), bytes.size()), ExchangeLoadOk);
        const std::vector<ExchangeCategory> categories = ReadImportCategories(doc, VehicleDisplayHud);
        EXPECT_EQ(categories.size(), 1u);
        return categories.empty() || categories[0].items.empty()
                   ? std::string()
                   : Utf8(ExchangeItemLabel(ExchangeKindHud, categories[0].items[0], false));
    };
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_EQ(load(std::string(1023, 'x')), "HUD Display 1 [" + std::string(1023, 'x') + "]");
    // 12 MiB of text is cut to its first 1023 characters plus an ellipsis, so the label stays as
    // long as the longest page an item can hold.
    EXPECT_EQ(load(std::string(12 << 20, 'x')), "HUD Display 1 [" + std::string(1023, 'x') + ellipsis + "]");
    // The cut never splits a character written as a surrogate pair.
    std::string pairs;
    for (int i = 0; i < 600; ++i)
        pairs += "\xF0\x9F\x98\x80";
    std::string shown;
    for (int i = 0; i < 511; ++i)
        shown += "\xF0\x9F\x98\x80";
    // Each emoji takes two UTF-16 units. The 512th pair would fill units 1023 and 1024 and be
    // split, so the label stops at 511 pairs, 1022 units. With a leading "x", the same 511 pairs
    // fill exactly 1023 units.
    EXPECT_EQ(load(pairs), "HUD Display 1 [" + shown + ellipsis + "]");
    EXPECT_EQ(load("x" + pairs), "HUD Display 1 [x" + shown + ellipsis + "]");
}

TEST_F(Exchange, ImportReadsOnlyPlainFilesUpToTheLimit) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string good = "<orvane_configuration_data version=\"1\"/>";
    const std::string tooLarge = "The file is larger than 16 MiB.";
    const std::string notPlain = "Only plain files can be imported.";

    // Bytes: a document of exactly the limit loads, one byte more is refused unread.
    std::string padded = good + std::string(ExchangeImportMaxBytes - good.size(), ' ');
    PXmlPugiXml doc(PXmlStringModeWide);
    PWideString reason;
    EXPECT_EQ(LoadImportBytes(doc, padded.data(), padded.size(), &reason), ExchangeLoadOk);
    EXPECT_TRUE(reason.IsEmpty());
    padded += ' ';
    EXPECT_EQ(LoadImportBytes(doc, padded.data(), padded.size(), &reason), ExchangeLoadFailed);
    EXPECT_EQ(Utf8(reason), tooLarge);
    // A refused load also leaves the document object empty, even though the same object loaded
    // successfully just before.
    EXPECT_FALSE(doc.HasDocument());

    // Files: a large sparse file is refused before it is read.
    ASSERT_TRUE(testutil::WriteWhole(dir.File("large.xml"), good));
    // Truncating to 1 GiB makes a sparse file, whose size alone causes the refusal, without
    // reading its bytes.
    ASSERT_EQ(truncate(dir.File("large.xml").c_str(), off_t(1) << 30), 0);
    EXPECT_EQ(LoadImportFile(doc, dir.Wide("large.xml"), &reason), ExchangeLoadFailed);
    EXPECT_EQ(Utf8(reason), tooLarge);

    // A FIFO without a writer, a device and a folder are not opened for reading at all: the load
    // must come back at once. Should it block, a writer is opened to release it.
    ASSERT_EQ(mkfifo(dir.File("fifo.xml").c_str(), 0600), 0);
    for (const std::string& path : {dir.File("fifo.xml"), std::string("/dev/null"), dir.Path()}) {
        SCOPED_TRACE(path);
        // Each load runs on its own thread, so a load that blocks in opening the FIFO shows up as
        // a timeout and does not hang the test.
        std::future<std::pair<ExchangeLoadStatus, PWideString>> load = std::async(std::launch::async, [path] {
            PXmlPugiXml fifoDoc(PXmlStringModeWide);
            PWideString why;
            const ExchangeLoadStatus status = LoadImportFile(fifoDoc, PUtf8ToWideString(path.c_str()), &why);
            return std::make_pair(status, why);
        });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the load blocked";
            // Opening the FIFO as a non-blocking writer gives the blocked reader a writer and
            // releases it, so the future can be waited on and the thread joined.
            const int writer = open(dir.File("fifo.xml").c_str(), O_WRONLY | O_NONBLOCK);
            load.wait();
            if (writer >= 0) close(writer);
            continue;
        }
        const auto result = load.get();
        EXPECT_EQ(result.first, ExchangeLoadFailed);
        EXPECT_EQ(Utf8(result.second), notPlain);
    }
    // A missing file says no more than that it failed.
    EXPECT_EQ(LoadImportFile(doc, dir.Wide("missing.xml"), &reason), ExchangeLoadFailed);
    // A missing file fails with no reason text, unlike a file that is too large or not a plain
    // file.
    EXPECT_TRUE(reason.IsEmpty());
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
    // The replaced file still has mode 0640, the permissions it had before.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Through a link, the link's target is replaced and the link stays.
    ASSERT_EQ(symlink(dir.File("out.xml").c_str(), dir.File("link.xml").c_str()), 0);
    ASSERT_TRUE(testutil::WriteWhole(dir.File("out.xml"), "old"));
    // Saving through link.xml replaces out.xml, and lstat below shows that link.xml is still a
    // symbolic link.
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

    // Names as long as a file name can be, in ASCII and in UTF-8 (two bytes a character): the
    // temporary file beside them must fit as well.
    std::string accents;
    for (int i = 0; i < 125; ++i)
        accents += "\xc3\xa9";
    // 251 + 4 and 125 × 2 + 5 both give 255 bytes. The save must therefore place its temporary
    // file beside a name of the longest length the folder allows, and still replace the name on
    // the second save.
    const std::string longNames[] = {std::string(251, 'n') + ".xml", accents + "x.xml"};
    for (const std::string& name : longNames) {
        ASSERT_EQ(name.size(), 255u);
        ASSERT_TRUE(SaveExportDocument(doc, dir.Wide(name)));
        EXPECT_EQ(testutil::ReadWhole(dir.File(name)), Golden);
        ASSERT_TRUE(SaveExportDocument(doc, dir.Wide(name))) << "replacing it";
    }

    std::vector<std::string> names;
    if (DIR* d = opendir(dir.Path().c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"folder.xml", "link.xml", "out.xml", longNames[0], longNames[1]};
    std::sort(expected.begin(), expected.end());
    // The folder holds only the three names made above and the two long names, so no temporary
    // file from a save, failed or not, is left.
    EXPECT_EQ(names, expected) << "no temporary file is left behind";
}

} // namespace
