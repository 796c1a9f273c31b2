// The configuration exchange file's import reader on arbitrary bytes: loading, the categories,
// the record decoders and applying every item to the device data cache. Only items the program
// can show may reach the cache, and what was imported must export to a document that loads again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    if (!BuildExportDocument(out, 1, BuildExportCategories(1), unread) || !unread.empty()) std::abort();
    PNarrowString printed;
    if (!out.ToTextA(printed)) std::abort();
    PXmlPugiXml again(PXmlStringModeWide);
    if (LoadImportBytes(again, printed.GetBuffer(), printed.GetLength()) != ExchangeLoadOk) std::abort();
    return 0;
}
