// The configuration exchange file's import reader on arbitrary bytes: loading (with the size limit
// and the reader's options the program uses), the categories, the record decoders and applying
// every item to the device data cache. Only items the program can show may reach the cache, and
// what was imported must export to well-formed UTF-8 that loads again and offers the very texts
// that were exported (white space only, control characters and all).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "app/core/device_cache.h"
#include "app/core/exchange_file.h"
#include "runtime/pxml.h"

namespace {

void RequireTerminated(const char* field, size_t size) {
    if (strnlen(field, size) >= size) std::abort();
}

const uint32_t AllDisplays = VehicleDisplayHud | VehicleDisplayDic | VehicleDisplayRadio;

} // namespace

// What a document offers, as numbers and texts per category.
std::vector<std::pair<ExchangeKind, std::vector<std::pair<uint32_t, PWideString>>>>
Offered(const std::vector<ExchangeCategory>& categories) {
    std::vector<std::pair<ExchangeKind, std::vector<std::pair<uint32_t, PWideString>>>> out;
    for (const ExchangeCategory& category : categories) {
        out.emplace_back(category.kind, std::vector<std::pair<uint32_t, PWideString>>());
        for (const ExchangeItem& item : category.items)
            out.back().second.emplace_back(item.number, item.text);
    }
    return out;
}

// A file above the limit is refused before it is parsed (once per run: it takes 16 MiB).
void CheckSizeLimitOnce() {
    static bool checked = false;
    if (checked) return;
    checked = true;
    std::vector<char> large(ExchangeImportMaxBytes + 1, ' ');
    const char root[] = "<orvane_configuration_data version=\"1\"/>";
    std::memcpy(large.data(), root, sizeof root - 1);
    PXmlPugiXml doc(PXmlStringModeWide);
    PWideString reason;
    if (LoadImportBytes(doc, large.data(), large.size(), &reason) != ExchangeLoadFailed || reason.IsEmpty())
        std::abort();
    if (LoadImportBytes(doc, large.data(), large.size() - 1) != ExchangeLoadOk) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckSizeLimitOnce();
    if (size > 65536) return 0;
    ResetDeviceDataCache();
    OrvaneInfo info;
    std::memset(&info, 0, sizeof info);
    info.SupportedVehicleDisplays = AllDisplays;
    SetOrvaneInfo(info);

    PXmlPugiXml doc(PXmlStringModeWide);
    if (LoadImportBytes(doc, reinterpret_cast<const char*>(data), size) != ExchangeLoadOk) return 0;
    std::vector<ExchangeCategory> categories = ReadImportCategories(doc, AllDisplays);
    if (categories.size() > ExchangeKindCount) std::abort();
    for (const ExchangeCategory& category : categories) {
        ExchangeCategoryTitle(category.kind);
        for (const ExchangeItem& item : category.items) {
            ExchangeItemLabel(category.kind, item, false);
            if (category.kind == ExchangeKindAlarms) {
                const AlarmRecord a = DecodeAlarmElement(doc, item.element);
                RequireTerminated(a.display_text, sizeof a.display_text);
                RequireTerminated(a.condition_expression, sizeof a.condition_expression);
            } else if (category.kind == ExchangeKindCalcPids) {
                const CalcPidRecord c = DecodeCalcPidElement(doc, item.element);
                RequireTerminated(c.acronym, sizeof c.acronym);
                RequireTerminated(c.units, sizeof c.units);
                RequireTerminated(c.name, sizeof c.name);
                RequireTerminated(c.calculation_expression, sizeof c.calculation_expression);
            }
        }
    }

    ExchangeImportHooks hooks;
    hooks.continueAfterFailure = [](ExchangeKind, uint32_t) { return true; };
    if (RunImport(doc, 1, categories, hooks) != ExchangeImportDone) std::abort();
    // Three displays of 8 pages, 8 alarms and 8 calculation PIDs at most.
    if (GetUserDataItemCount() > 3 * 8 + 8 + 8) std::abort();

    PXmlTinyXml out(PXmlStringModeWide);
    std::vector<ExchangeUnread> unread;
    const std::vector<ExchangeCategory> exported = BuildExportCategories(1);
    if (!BuildExportDocument(out, 1, exported, unread) || !unread.empty()) std::abort();
    PNarrowString printed;
    if (!out.ToTextA(printed)) std::abort();
    if (!PIsStrictUtf8(printed.GetBuffer())) std::abort();
    PXmlPugiXml again(PXmlStringModeWide);
    if (LoadImportBytes(again, printed.GetBuffer(), printed.GetLength()) != ExchangeLoadOk) std::abort();
    if (Offered(ReadImportCategories(again, AllDisplays)) != Offered(exported)) std::abort();
    return 0;
}
