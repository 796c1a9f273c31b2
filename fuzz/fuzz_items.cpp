// The decoders of stored user data items on arbitrary bytes (an item as the device returns it).
// A decoded item must encode back to exactly the bytes it was read from, and the texts handed to
// the PID lists must stay terminated, valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/core/device_cache.h"
#include "app/core/user_data_items.h"

namespace {

void RequireTerminated(const char* field, size_t size) {
    if (strnlen(field, size) >= size) std::abort();
}

void RequirePrefix(const PArray<unsigned char>& encoded, const uint8_t* data, size_t size, uint32_t maxSize) {
    if (encoded.GetCount() > maxSize || encoded.GetCount() > size) std::abort();
    if (std::memcmp(encoded.ElementAt(0), data, encoded.GetCount()) != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const uint32_t n = static_cast<uint32_t>(size);

    AlarmRecord alarm;
    const bool alarmOk = DecodeAlarmItem(data, n, alarm);
    RequireTerminated(alarm.display_text, sizeof alarm.display_text);
    RequireTerminated(alarm.condition_expression, sizeof alarm.condition_expression);
    if (alarmOk) {
        PArray<unsigned char> encoded;
        EncodeAlarmItem(alarm, encoded);
        RequirePrefix(encoded, data, size, AlarmItemMaxSize);
    }

    CalcPidRecord calc;
    const bool calcOk = DecodeCalcPidItem(data, n, calc);
    RequireTerminated(calc.acronym, sizeof calc.acronym);
    RequireTerminated(calc.units, sizeof calc.units);
    RequireTerminated(calc.name, sizeof calc.name);
    RequireTerminated(calc.calculation_expression, sizeof calc.calculation_expression);
    if (calcOk) {
        PArray<unsigned char> encoded;
        EncodeCalcPidItem(calc, encoded);
        RequirePrefix(encoded, data, size, CalcPidItemMaxSize);
    }

    // Through the cache, as the editors and the PID lists read items.
    ResetDeviceDataCache();
    AppendUserDataItem(MakeUserDataItemId(1, UserDataItemTypeCalcPid, 2), data, n);
    AppendUserDataItem(MakePageDefinitionItemId(1, UserDataItemTypePageDefinition, 1, 1), data, n);
    PidInfo pid;
    std::memset(&pid, 0, sizeof pid);
    pid.PidNumber = CalcPidNumberFirst + 2;
    ApplyCalcPidNames(1, pid);
    RequireTerminated(pid.Acronym, sizeof pid.Acronym);
    RequireTerminated(pid.Units, sizeof pid.Units);
    RequireTerminated(pid.Name, sizeof pid.Name);
    if (!PIsValidUtf8(pid.Acronym) || !PIsValidUtf8(pid.Units) || !PIsValidUtf8(pid.Name)) std::abort();
    const PWideString page = GetPageDefinition(1, 1, 1);
    if (page.GetLength() > n) std::abort();

    // The simple page editor's text helpers on the bytes as text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    char before[16];
    char inside[200];
    std::memset(before, 0, sizeof before);
    std::memset(inside, 0, sizeof inside);
    const size_t end = SplitAtBraces(text.c_str(), before, sizeof before, inside, sizeof inside);
    if (end > std::strlen(text.c_str())) std::abort();
    RequireTerminated(before, sizeof before);
    RequireTerminated(inside, sizeof inside);
    ParseDecimalInt(inside, nullptr);
    ParseDecimalInt(text.c_str(), nullptr);
    return 0;
}
