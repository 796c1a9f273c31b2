/*
 * Exports and imports a profile's page definitions, alarms and calculation PIDs as an XML
 * document: a root named orvane_configuration_data with version "1", holding one section per kind
 * with revision "1". On export, BuildExportCategories lists what the device cache holds for the
 * profile, the user checks items, BuildExportDocument writes the checked ones in kind order from
 * the cache, and SaveExportDocument prints the document and replaces the file. On import,
 * LoadImportFile or LoadImportBytes parses and checks the root, ReadImportCategories lists the
 * items, and RunImport applies the checked ones through the cache's setters. Imported items keep a
 * node of the document, so the same loaded document must be passed, unchanged, from
 * ReadImportCategories to RunImport.
 */
#include "app/core/exchange_file.h"

#include <cstring>
#include <string>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/file_read.h"
#include "app/core/file_replace.h"
#include "app/core/page_editor_model.h"
#include "app/core/translate.h"
#include "runtime/pnumtext.h"

namespace {

// CheckRoot compares the loaded root's name with this text, so import accepts only documents whose
// root export would write.
const PWChar* const RootName = u"orvane_configuration_data";
const PWChar* const PageName = u"page_definition";
const PWChar* const AlarmName = u"alarm";
const PWChar* const CalcPidName = u"user_calc_pid";

// Every kind other than alarms and calculation PIDs is one of the three page kinds, so the default
// names the page element.
const PWChar* ItemElementName(ExchangeKind kind) {
    switch (kind) {
        case ExchangeKindAlarms:
            return AlarmName;
        case ExchangeKindCalcPids:
            return CalcPidName;
        default:
            return PageName;
    }
}

const PWChar* NumberAttributeName(ExchangeKind kind) {
    switch (kind) {
        case ExchangeKindAlarms:
            return u"alarm_number";
        case ExchangeKindCalcPids:
            return u"pid_number";
        default:
            return u"page_number";
    }
}

// The page kinds are exactly those for which ExchangeDisplayBit returns a nonzero bit.
bool IsPageKind(ExchangeKind kind) {
    return kind == ExchangeKindHud || kind == ExchangeKindDic || kind == ExchangeKindRadio;
}

// PXmlText results live in a ring of the document: every one is copied at once.
PWideString Copy(PXmlText text) {
    return PWideString(text.Wide());
}

PWideString Name(PXml& doc, PXmlNode element) {
    return Copy(doc.GetElementName(element));
}

// A number attribute as an unsigned 32-bit value. The runtime's reading keeps the low bits of a
// 64-bit value, which would turn 4294967297 into page 1: such a number is marked as not fitting.
void ReadNumber(PXml& doc, PXmlNode element, const PWChar* attribute, ExchangeItem& item) {
    // The runtime's value stays in item.number even when the scan below finds it does not fit;
    // RecordNumberOk and PageNumberOk look at numberFits first. The scan only decides numberFits:
    // "  +42" fits, "-3" does not, and an empty text reads no digits and fits.
    item.number = doc.GetAttrUInt32(element, attribute);
    item.numberFits = true;
    const PWideString text = Copy(doc.GetAttrText(element, attribute));
    const PWChar* p = text.GetBuffer();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t value = 0;
    // The check runs after each digit, so value is at most 0xFFFFFFFF * 10 + 9 before it is tested
    // and cannot wrap in 64 bits: "4294967296" is marked as not fitting at its tenth digit.
    for (int d; (d = PDecimalDigitValue(*p)) >= 0; ++p) {
        value = value * 10 + uint64_t(d);
        if (value > 0xFFFFFFFFull) {
            item.numberFits = false;
            return;
        }
    }
    // "-0" still fits, as zero, while any other negative number does not.
    if (negative && value != 0) item.numberFits = false;
}

// A Latin-1 record text as a wide text (at most `width` bytes).
PWideString Widen(const char* field, size_t width) {
    PWideString text;
    // strnlen stops at `width`, so a field filled to its end without a terminator is read only up
    // to its size.
    PLatin1ToWide(field, text, static_cast<int>(strnlen(field, width)));
    return text;
}

// A child's text narrowed to Latin-1 ("?" beyond it) and cut to the field.
void NarrowChild(PXml& doc, PXmlNode element, const PWChar* name, char* field, size_t width) {
    const PWideString text = Copy(doc.GetChildText(element, name));
    PNarrowString latin1;
    PWideToLatin1(text.GetBuffer(), latin1);
    // The field is zeroed first and at most width - 1 bytes are copied, so it always ends in a
    // zero byte: a 40-character text for a 32-byte field keeps 31 characters. Latin-1 has one byte
    // per character, so the cut never splits one.
    std::memset(field, 0, width);
    const size_t n = latin1.GetLength() < width - 1 ? latin1.GetLength() : width - 1;
    std::memcpy(field, latin1.GetBuffer(), n);
}

// The child elements of an alarm and of a calculation PID, in file order. One list serves both
// writing and reading, so the two cannot drift apart.
template <typename Visitor>
void VisitFields(AlarmRecord& record, Visitor&& visit) {
    // On export the children are written in this order; on import each child is looked up by name,
    // so the file's order does not matter there.
    visit.Number(u"enabled", record.enabled);
    visit.Number(u"display_mask", record.display_mask);
    visit.Number(u"flags", record.flags);
    visit.Number(u"app_flags", record.app_flags);
    visit.Number(u"duration", record.duration);
    visit.Number(u"beep_type", record.beep_type);
    visit.Text(u"display_text", record.display_text, sizeof record.display_text);
    visit.Text(u"condition_expression", record.condition_expression, sizeof record.condition_expression);
}

template <typename Visitor>
void VisitFields(CalcPidRecord& record, Visitor&& visit) {
    visit.Number(u"valid", record.valid);
    visit.Number(u"flags", record.flags);
    visit.Number(u"app_flags", record.app_flags);
    visit.Number(u"default_precision", record.default_precision);
    visit.Text(u"acronym", record.acronym, sizeof record.acronym);
    visit.Text(u"units", record.units, sizeof record.units);
    visit.Text(u"name", record.name, sizeof record.name);
    visit.Text(u"calculation_expression", record.calculation_expression,
               sizeof record.calculation_expression);
}

struct FieldWriter {
    PXml& doc;
    PXmlNode element;
    // Numbers are written as 8-bit children and texts are widened from their Latin-1 fields, at
    // most the field's size.
    void Number(const PWChar* name, uint8_t& value) { doc.SetChildUInt8(element, name, value); }
    void Text(const PWChar* name, char* field, size_t width) {
        doc.SetChildText(element, name, Widen(field, width));
    }
};

struct FieldReader {
    PXml& doc;
    PXmlNode element;
    // Each number and text of the record is overwritten from the child of the same name.
    void Number(const PWChar* name, uint8_t& value) { value = doc.GetChildUInt8(element, name); }
    void Text(const PWChar* name, char* field, size_t width) {
        NarrowChild(doc, element, name, field, width);
    }
};

PWideString FormatTranslated(const PWChar* format, uint32_t number) {
    // The format is translated first and then filled, so a translation must keep the single %u.
    return PWideString::FromFormat(TranslateText(format).GetBuffer(), number);
}

bool RecordNumberOk(const ExchangeItem& item) {
    // Record numbers run from 0 to ExchangeRecordCount - 1, the same range that
    // BuildExportCategories scans.
    return item.numberFits && item.number < ExchangeRecordCount;
}

bool PageNumberOk(const ExchangeItem& item) {
    // Both ends of the page range are allowed.
    return item.numberFits && item.number >= ExchangePageFirst && item.number <= ExchangePageLast;
}

// Writes one section with the checked items of the category.
void WriteSection(PXml& doc, PXmlNode root, uint32_t profile, const ExchangeCategory& category,
                  std::vector<ExchangeUnread>& unread) {
    // The section is added before any item is read, so it stays in the document, empty, when every
    // checked record turns out unreadable.
    PXmlNode section = doc.AddChildElement(root, ExchangeSectionName(category.kind));
    doc.AddAttribute(section, u"revision", u"1");
    for (const ExchangeItem& item : category.items) {
        if (!item.checked) continue;
        if (IsPageKind(category.kind)) {
            // The text comes from the cache when the document is built, not from item.text, and
            // can fall back to the device's default page or to the empty text.
            const PWideString text =
                GetPageDefinition(profile, ExchangeDisplayBit(category.kind), item.number);
            PXmlNode page = doc.AddChildElementWithText(section, PageName, text);
            doc.SetAttrUInt32(page, u"page_number", item.number);
        } else if (category.kind == ExchangeKindAlarms) {
            AlarmRecord record;
            // A record the cache no longer holds is listed in `unread` and skipped;
            // ExchangeExportFailureMessage builds the text for such an entry.
            if (!GetAlarm(profile, item.number, record)) {
                unread.push_back({category.kind, item.number});
                continue;
            }
            PXmlNode alarm = doc.AddChildElement(section, AlarmName);
            doc.SetAttrUInt32(alarm, u"alarm_number", item.number);
            VisitFields(record, FieldWriter{doc, alarm});
        } else {
            CalcPidRecord record;
            if (!GetCalcPid(profile, item.number, record)) {
                unread.push_back({category.kind, item.number});
                continue;
            }
            PXmlNode pid = doc.AddChildElement(section, CalcPidName);
            doc.SetAttrUInt32(pid, u"pid_number", item.number);
            VisitFields(record, FieldWriter{doc, pid});
        }
    }
}

} // namespace

// Alarms and calculation PIDs get 0, which ReadImportCategories takes to mean that no display is
// needed.
uint32_t ExchangeDisplayBit(ExchangeKind kind) {
    switch (kind) {
        case ExchangeKindHud:
            return VehicleDisplayHud;
        case ExchangeKindDic:
            return VehicleDisplayDic;
        case ExchangeKindRadio:
            return VehicleDisplayRadio;
        default:
            return 0;
    }
}

const PWChar* ExchangeSectionName(ExchangeKind kind) {
    switch (kind) {
        case ExchangeKindHud:
            return u"hud";
        case ExchangeKindDic:
            return u"dic";
        case ExchangeKindRadio:
            return u"radio";
        case ExchangeKindAlarms:
            return u"alarms";
        default:
            return u"user_calc_pids";
    }
}

bool ExchangeCategory::HasChecked() const {
    for (const ExchangeItem& item : items)
        if (item.checked) return true;
    return false;
}

// ---- Labels -------------------------------------------------------------------------------------

PWideString ExchangeCategoryTitle(ExchangeKind kind) {
    switch (kind) {
        case ExchangeKindHud:
            return TranslateText(u"HUD");
        case ExchangeKindDic:
            return TranslateText(u"DIC");
        case ExchangeKindRadio:
            return TranslateText(u"Radio");
        case ExchangeKindAlarms:
            return TranslateText(u"Alarms");
        default:
            return TranslateText(u"User Calc PIDs");
    }
}

// The label shows the item's number and text through a translated format; the text is first cut to
// a bounded length and, outside the export tree's calculation PIDs, put on one line.
PWideString ExchangeItemLabel(ExchangeKind kind, const ExchangeItem& item, bool exportTree) {
    const PWChar* format;
    switch (kind) {
        case ExchangeKindHud:
            format = u"HUD Display %u [%s]";
            break;
        case ExchangeKindDic:
            format = u"DIC Display %u [%s]";
            break;
        case ExchangeKindRadio:
            format = u"Radio Display %u [%s]";
            break;
        case ExchangeKindAlarms:
            format = u"Alarm %u [%s]";
            break;
        default:
            format = u"User Calc PID %u [%s]";
            break;
    }
    // A text longer than any item holds (a file may carry megabytes) is cut here: a tree row of
    // millions of characters holds the toolkit for many seconds and takes over a gigabyte to lay out.
    // Every text an item can hold (at most PageTextMaxBytes bytes of UTF-8) is shown whole.
    PWideString text = item.text;
    // The length is in UTF-16 units and the limit in UTF-8 bytes; each character takes at least as
    // many UTF-8 bytes as UTF-16 units, so a text within the item limit is never cut. A longer one
    // keeps PageTextMaxBytes units, or one fewer when the last is a high surrogate, and gets an
    // ellipsis.
    if (text.GetLength() > PageTextMaxBytes) {
        uint32_t kept = PageTextMaxBytes;
        const PWChar last = text.GetBuffer()[kept - 1];
        if (last >= 0xD800 && last <= 0xDBFF) --kept; // never half a surrogate pair
        text = text.Left(kept);
        text.Append(PWChar(0x2026));
    }
    // Calculation PID labels in the export tree keep their line breaks; every other label has them
    // turned into spaces.
    if (!(exportTree && kind == ExchangeKindCalcPids)) text.Replace(u"\n", u" ");
    return PWideString::FromFormat(TranslateText(format).GetBuffer(), item.number, text.GetBuffer());
}

PWideString ExchangeImportFailureQuestion(ExchangeKind kind, uint32_t number) {
    switch (kind) {
        case ExchangeKindHud:
            return FormatTranslated(u"Failed to import HUD page %u!\n\nDo you want to continue importing?",
                                    number);
        case ExchangeKindDic:
            return FormatTranslated(u"Failed to import DIC page %u!\n\nDo you want to continue importing?",
                                    number);
        case ExchangeKindRadio:
            return FormatTranslated(u"Failed to import Radio page %u!\n\nDo you want to continue importing?",
                                    number);
        case ExchangeKindAlarms:
            return FormatTranslated(u"Failed to import alarm %u!\n\nDo you want to continue importing?",
                                    number);
        default:
            return FormatTranslated(
                u"Failed to import user calc PID %u!\n\nDo you want to continue importing?", number);
    }
}

PWideString ExchangeExportFailureMessage(ExchangeKind kind, uint32_t number) {
    return kind == ExchangeKindAlarms ? FormatTranslated(u"Failed to export alarm %u!", number)
                                      : FormatTranslated(u"Failed to export user calc PID %u!", number);
}

// ---- Export -------------------------------------------------------------------------------------

std::vector<ExchangeCategory> BuildExportCategories(uint32_t profile) {
    // Categories come out in the order HUD, DIC, Radio, alarms, calculation PIDs, and a category
    // with no items is left out.
    std::vector<ExchangeCategory> categories;
    for (ExchangeKind kind : {ExchangeKindHud, ExchangeKindDic, ExchangeKindRadio}) {
        const uint32_t bit = ExchangeDisplayBit(kind);
        // HasDisplay reads the cached device information, so no page category is offered before
        // the worker has read it.
        if (!HasDisplay(bit)) continue;
        ExchangeCategory category;
        category.kind = kind;
        for (uint32_t page = ExchangePageFirst; page <= ExchangePageLast; ++page) {
            ExchangeItem item;
            item.number = page;
            item.text = GetPageDefinition(profile, bit, page);
            // A page whose text is empty, with no cached item and no default page, is not offered.
            if (!item.text.IsEmpty()) category.items.push_back(item);
        }
        if (!category.items.empty()) categories.push_back(category);
    }
    ExchangeCategory alarms;
    alarms.kind = ExchangeKindAlarms;
    for (uint32_t index = 0; index < ExchangeRecordCount; ++index) {
        AlarmRecord record;
        if (!GetAlarm(profile, index, record)) continue;
        ExchangeItem item;
        item.number = index;
        // The list shows an alarm's display text and a calculation PID's name; the full record is
        // fetched again when the document is built.
        item.text = Widen(record.display_text, sizeof record.display_text);
        alarms.items.push_back(item);
    }
    if (!alarms.items.empty()) categories.push_back(alarms);
    ExchangeCategory pids;
    pids.kind = ExchangeKindCalcPids;
    for (uint32_t index = 0; index < ExchangeRecordCount; ++index) {
        CalcPidRecord record;
        if (!GetCalcPid(profile, index, record)) continue;
        ExchangeItem item;
        item.number = index;
        item.text = Widen(record.name, sizeof record.name);
        pids.items.push_back(item);
    }
    if (!pids.items.empty()) categories.push_back(pids);
    return categories;
}

bool BuildExportDocument(PXml& doc, uint32_t profile, const std::vector<ExchangeCategory>& selection,
                         std::vector<ExchangeUnread>& unread) {
    // Cleared first, so `unread` holds only this call's records; the document is rebuilt from
    // nothing by New.
    unread.clear();
    if (!doc.New()) return false;
    PXmlNode root = doc.CreateRootElement(RootName);
    if (!root || !doc.AddAttribute(root, u"version", u"1")) return false;
    // Sections follow the ExchangeKind order whatever the order of `selection`; for each kind,
    // only the first category with a checked item is written and any later one of that kind is
    // skipped.
    for (uint32_t kind = 0; kind < ExchangeKindCount; ++kind) {
        for (const ExchangeCategory& category : selection) {
            if (category.kind != kind || !category.HasChecked()) continue;
            WriteSection(doc, root, profile, category, unread);
            break;
        }
    }
    return true;
}

bool SaveExportDocument(PXml& doc, const PWideString& path) {
    PNarrowString printed;
    // Printing and writing fail separately, each logged with its own text; WriteFileReplacing
    // supplies its own failure text for the log.
    if (!doc.ToTextA(printed)) {
        AppDebugLog(u"Export: the document could not be printed.");
        return false;
    }
    PWideString failure;
    if (!WriteFileReplacing(PWideToUtf8String(path.GetBuffer()).GetBuffer(), printed.GetBuffer(),
                            printed.GetLength(), failure)) {
        AppDebugLog(PWideString(u"Export: ") + failure);
        return false;
    }
    return true;
}

// ---- Import -------------------------------------------------------------------------------------

namespace {

// A missing root reports a failed load; a root with another name, or without a version of exactly
// "1", reports an invalid file.
ExchangeLoadStatus CheckRoot(PXml& doc) {
    PXmlNode root = doc.GetRootElement();
    if (!root) return ExchangeLoadFailed;
    if (Name(doc, root) != RootName) return ExchangeLoadInvalid;
    PXmlAttribute version = doc.FindAttribute(root, u"version");
    if (!version || Copy(doc.GetAttributeValueOf(version)) != u"1") return ExchangeLoadInvalid;
    return ExchangeLoadOk;
}

PWideString TooLargeReason() {
    // Shifting right by 20 turns bytes into whole MiB, rounding down: a limit of 8388608 bytes is
    // shown as 8.
    return FormatTranslated(u"The file is larger than %u MiB.", uint32_t(ExchangeImportMaxBytes >> 20));
}

PWideString LoadProblemReason(const PXmlLoadProblem& problem) {
    // The encoding name is held as Latin-1 bytes and widened for the message; problem kinds other
    // than the two below give an empty reason.
    const PWideString encoding = PLatin1ToWideString(problem.encoding.GetBuffer());
    switch (problem.kind) {
        case PXmlLoadProblemBadText:
            return PWideString::FromFormat(
                TranslateText(u"The file is not valid %s text (line %u).").GetBuffer(), encoding.GetBuffer(),
                problem.line);
        case PXmlLoadProblemUnsupported:
            return PWideString::FromFormat(
                TranslateText(u"The file's encoding \"%s\" is not supported.").GetBuffer(),
                encoding.GetBuffer());
        default:
            return PWideString();
    }
}

bool RevisionIsOne(PXml& doc, PXmlNode section) {
    PXmlAttribute revision = doc.FindAttribute(section, u"revision");
    // A missing revision attribute counts as not "1", so such a section is skipped on import.
    return revision && Copy(doc.GetAttributeValueOf(revision)) == u"1";
}

} // namespace

ExchangeLoadStatus LoadImportFile(PXml& doc, const PWideString& path, PWideString* reason) {
    if (reason) reason->Clear();
    // The document is cleared before reading, so a file that cannot be read leaves no earlier
    // document behind.
    doc.Clear();
    std::string bytes;
    switch (ReadRegularFile(PWideToUtf8String(path.GetBuffer()).GetBuffer(), ExchangeImportMaxBytes, bytes)) {
        case RegularFileReadOk:
            break;
        case RegularFileReadNotRegular:
            if (reason) *reason = TranslateText(u"Only plain files can be imported.");
            return ExchangeLoadFailed;
        case RegularFileReadTooLarge:
            if (reason) *reason = TooLargeReason();
            return ExchangeLoadFailed;
        // Other read failures return without a reason, so *reason stays empty.
        default:
            return ExchangeLoadFailed;
    }
    return LoadImportBytes(doc, bytes.data(), bytes.size(), reason);
}

ExchangeLoadStatus LoadImportBytes(PXml& doc, const char* bytes, size_t size, PWideString* reason) {
    if (reason) reason->Clear();
    // The size is checked again here because this function is also called directly with bytes from
    // memory.
    if (size > ExchangeImportMaxBytes) {
        doc.Clear();
        if (reason) *reason = TooLargeReason();
        return ExchangeLoadFailed;
    }
    // Empty or missing bytes fail without a reason.
    if (!bytes || size == 0) {
        doc.Clear();
        return ExchangeLoadFailed;
    }
    if (!doc.LoadFromBytes(bytes, size)) {
        // The reason is taken from the parser's load problem and may be empty when the problem is
        // of another kind.
        if (reason) *reason = LoadProblemReason(doc.GetLoadProblem());
        return ExchangeLoadFailed;
    }
    return CheckRoot(doc);
}

std::vector<ExchangeCategory> ReadImportCategories(PXml& doc, uint32_t supportedDisplays) {
    std::vector<ExchangeCategory> categories;
    PXmlNode root = doc.GetRootElement();
    if (!root) return categories;
    // Categories are built in ExchangeKind order; a page kind is skipped when the device lacks its
    // display, and the two record kinds are always considered.
    for (uint32_t k = 0; k < ExchangeKindCount; ++k) {
        const ExchangeKind kind = static_cast<ExchangeKind>(k);
        const uint32_t bit = ExchangeDisplayBit(kind);
        // A zero bit is an alarm or calculation PID category, which needs no display.
        if (bit && !(supportedDisplays & bit)) continue;
        const PWChar* sectionName = ExchangeSectionName(kind);
        const PWChar* itemName = ItemElementName(kind);
        ExchangeCategory* category = nullptr;
        for (PXmlNode section = doc.FirstChildElement(root); section;
             section = doc.NextSiblingElement(root, section)) {
            // Every section with the kind's name and revision "1" adds to the one category of that
            // kind, so two "hud" sections merge into one list, in file order.
            if (Name(doc, section) != sectionName || !RevisionIsOne(doc, section)) continue;
            if (!category) {
                categories.emplace_back();
                // The pointer into the vector stays valid because at most one element is added per
                // kind, before any use, and it is reset for the next kind.
                category = &categories.back();
                category->kind = kind;
            }
            for (PXmlNode element = doc.FirstChildElement(section); element;
                 element = doc.NextSiblingElement(section, element)) {
                if (Name(doc, element) != itemName) continue;
                ExchangeItem item;
                // The node is kept so that ApplyImportItem can decode the element later; it refers
                // into `doc`.
                item.element = element;
                // An out-of-range or non-fitting number is still listed; ApplyImportItem rejects
                // it when the item is applied.
                ReadNumber(doc, element, NumberAttributeName(kind), item);
                if (IsPageKind(kind))
                    item.text = Copy(doc.GetElementText(element));
                else
                    item.text = Copy(
                        doc.GetChildText(element, kind == ExchangeKindAlarms ? u"display_text" : u"name"));
                category->items.push_back(item);
            }
        }
    }
    return categories;
}

AlarmRecord DecodeAlarmElement(PXml& doc, PXmlNode element) {
    AlarmRecord record;
    // The record is zeroed so that any byte not set by the field list is zero.
    std::memset(&record, 0, sizeof record);
    VisitFields(record, FieldReader{doc, element});
    return record;
}

CalcPidRecord DecodeCalcPidElement(PXml& doc, PXmlNode element) {
    CalcPidRecord record;
    std::memset(&record, 0, sizeof record);
    VisitFields(record, FieldReader{doc, element});
    return record;
}

bool ApplyImportItem(PXml& doc, uint32_t profile, ExchangeKind kind, const ExchangeItem& item) {
    if (IsPageKind(kind)) {
        // The number is checked before the text is touched, so a bad number fails without reading
        // the element.
        if (!PageNumberOk(item)) return false;
        // A text longer than the device's item buffer could be stored here but never written. The
        // document holds UTF-8, the item's own form, so its length is known before anything is
        // built from a text that may be megabytes long.
        if (std::strlen(doc.GetElementTextUtf8(item.element)) > PageTextMaxBytes) return false;
        // The result is SetPageDefinition's: false when the id is invalid, and otherwise the text
        // is stored in the cache and its write is posted to the worker.
        return SetPageDefinition(profile, ExchangeDisplayBit(kind), item.number,
                                 Copy(doc.GetElementText(item.element)));
    }
    // Alarms and calculation PIDs share one index range.
    if (!RecordNumberOk(item)) return false;
    if (kind == ExchangeKindAlarms)
        return SetAlarm(profile, item.number, DecodeAlarmElement(doc, item.element));
    return SetCalcPid(profile, item.number, DecodeCalcPidElement(doc, item.element));
}

ExchangeImportOutcome RunImport(PXml& doc, uint32_t profile, const std::vector<ExchangeCategory>& categories,
                                const ExchangeImportHooks& hooks) {
    // Items are applied in ExchangeKind order, and within a kind in category and list order.
    for (uint32_t kind = 0; kind < ExchangeKindCount; ++kind) {
        for (const ExchangeCategory& category : categories) {
            if (category.kind != kind) continue;
            for (const ExchangeItem& item : category.items) {
                if (!item.checked) continue;
                // Every write to a lost device would raise an alert of its own: stop once instead.
                if (hooks.isConnected && !hooks.isConnected()) return ExchangeImportDisconnected;
                if (ApplyImportItem(doc, profile, category.kind, item)) continue;
                // Without a continueAfterFailure hook a failed item is passed over and the import
                // goes on; a hook that returns false stops it at once, with earlier items already
                // applied.
                if (hooks.continueAfterFailure && !hooks.continueAfterFailure(category.kind, item.number))
                    return ExchangeImportStopped;
            }
        }
    }
    // Done is reported even when some items failed and the hook chose to go on.
    return ExchangeImportDone;
}
