/*
 * Converts between the device's alarm and calculation PID records and the editor forms, in both
 * directions, and reports what Save would change. Reading a record copies each Latin-1 field up to
 * its NUL or the field's end and brings numbers into the control ranges, reporting whether any was
 * moved. Building a record zeroes it, then writes each text as Latin-1 cut so that a final NUL
 * remains. The StoredTextChanges functions put each form text through that same write-then-read
 * round trip, and StoredTextChangeQuestion joins the differences into one prompt. Forms are loaded
 * through the device cache, and CheckStoredExpression tests the Latin-1 form of an expression
 * before it is saved.
 */
#include "app/core/alarm_calc_forms.h"

#include <cstring>

#include "app/core/device_cache.h"
#include "app/core/expression_checker.h"
#include "app/core/translate.h"

namespace {

// A record's Latin-1 text, read no further than its field.
PWideString FieldText(const char* field, size_t size) {
    PWideString text;
    // strnlen bounds the read by size, so a field filled to its end with no NUL gives exactly size
    // characters and nothing beyond the field.
    PLatin1ToWide(field, text, static_cast<int>(strnlen(field, size)));
    return text;
}

// The text in Latin-1, cut to the field with its last byte left NUL.
void SetFieldText(char* field, size_t size, const PWideString& text) {
    PNarrowString latin1;
    PWideToLatin1(text.GetBuffer(), latin1);
    // Zeroing the whole field first makes every byte after the text NUL, so a shorter text leaves
    // no bytes of an earlier one behind.
    std::memset(field, 0, size);
    // At most size - 1 bytes are copied so the last byte stays NUL; a 10-character text in an
    // 8-byte field keeps its first 7 characters.
    const size_t n = latin1.GetLength() < size - 1 ? latin1.GetLength() : size - 1;
    std::memcpy(field, latin1.GetBuffer(), n);
}

// The text as the field gives it back after SetFieldText.
PWideString StoredForm(const PWideString& text, size_t size) {
    // The scratch buffer has the size of the condition expression, which the asserts below check
    // is at least as wide as the warning text and PID name fields; size must not exceed it.
    char field[sizeof(AlarmRecord::condition_expression)];
    SetFieldText(field, size, text);
    return FieldText(field, size);
}

void AddIfChanged(std::vector<StoredTextChange>& changes, const PWChar* label, const PWideString& text,
                  size_t size) {
    // The text is compared with its own round trip, so this catches both a character replaced by
    // "?" and a cut, and adds an entry only when one of them happened.
    const PWideString stored = StoredForm(text, size);
    if (stored != text) changes.push_back(StoredTextChange{TranslateText(label), text, stored});
}

// The value brought into [low, high]; *clamped is set when it was outside.
int32_t Clamp(int32_t value, int32_t low, int32_t high, bool& clamped) {
    // clamped is only ever set, never cleared, so one flag gathers the result of several calls;
    // callers start it at false.
    if (value < low) {
        clamped = true;
        return low;
    }
    if (value > high) {
        clamped = true;
        return high;
    }
    return value;
}

static_assert(sizeof(AlarmRecord::condition_expression) >= sizeof(AlarmRecord::display_text) &&
                  sizeof(CalcPidRecord::calculation_expression) >= sizeof(CalcPidRecord::name),
              "the expressions are the widest fields");

// The length a condition or calculation expression can be stored with.
const uint32_t ExpressionMaxBytes = sizeof(AlarmRecord::condition_expression) - 1;
// CheckStoredExpression uses the single ExpressionMaxBytes for both alarm conditions and PID
// expressions, which is only right while the two fields are the same size.
static_assert(sizeof(AlarmRecord::condition_expression) == sizeof(CalcPidRecord::calculation_expression),
              "both expressions share one limit");

} // namespace

bool AlarmFormFromRecord(const AlarmRecord& record, AlarmForm& form) {
    bool clamped = false;
    form.enabled = record.enabled != 0;
    form.maskHud = (record.display_mask & VehicleDisplayHud) != 0;
    form.maskDic = (record.display_mask & VehicleDisplayDic) != 0;
    form.maskRadio = (record.display_mask & VehicleDisplayRadio) != 0;
    // Bit 0 of flags means audible and bit 1 continuous; AlarmFormToRecord writes them back in the
    // same bits.
    form.audible = (record.flags & 1) != 0;
    form.continuous = (record.flags & 2) != 0;
    // A stored duration of 0 reads as 1 and 9 reads as 5; either one sets clamped.
    form.duration = Clamp(record.duration, AlarmDurationMin, AlarmDurationMax, clamped);
    // Only 3 reads as the second beep type. Any other stored value, 2 included, reads as the
    // first, is saved back as 2, and does not count as a clamp.
    form.beepType = record.beep_type == 3 ? AlarmBeepType2 : AlarmBeepType1;
    form.warningText = FieldText(record.display_text, sizeof record.display_text);
    form.condition = FieldText(record.condition_expression, sizeof record.condition_expression);
    return clamped;
}

bool CalcPidFormFromRecord(const CalcPidRecord& record, CalcPidForm& form) {
    bool clamped = false;
    form.name = FieldText(record.name, sizeof record.name);
    form.units = FieldText(record.units, sizeof record.units);
    form.acronym = FieldText(record.acronym, sizeof record.acronym);
    form.precision = Clamp(record.default_precision, CalcPidPrecisionMin, CalcPidPrecisionMax, clamped);
    form.expression = FieldText(record.calculation_expression, sizeof record.calculation_expression);
    return clamped;
}

AlarmRecord AlarmFormToRecord(const AlarmForm& form) {
    AlarmRecord record;
    // Zeroing covers padding and every field not set below, so two saves of the same form give the
    // same bytes.
    std::memset(&record, 0, sizeof record);
    record.enabled = form.enabled ? 1 : 0;
    uint32_t mask = 0;
    if (form.maskHud) mask |= VehicleDisplayHud;
    if (form.maskDic) mask |= VehicleDisplayDic;
    if (form.maskRadio) mask |= VehicleDisplayRadio;
    // The mask is built only from the three display bits, so any other bit of the loaded record is
    // gone.
    record.display_mask = static_cast<uint8_t>(mask);
    record.flags = static_cast<uint8_t>((form.audible ? 1 : 0) | (form.continuous ? 2 : 0));
    record.app_flags = 0;
    // Not clamped here: the cast keeps only the low 8 bits, so this depends on the form already
    // holding a value from 1 to 5.
    record.duration = static_cast<uint8_t>(form.duration);
    record.beep_type = form.beepType == AlarmBeepType2 ? 3 : 2;
    SetFieldText(record.display_text, sizeof record.display_text, form.warningText);
    SetFieldText(record.condition_expression, sizeof record.condition_expression, form.condition);
    return record;
}

CalcPidRecord CalcPidFormToRecord(const CalcPidForm& form) {
    CalcPidRecord record;
    std::memset(&record, 0, sizeof record);
    // A calculation PID built from a form is always marked valid.
    record.valid = 1;
    record.flags = 0;
    record.app_flags = 0;
    // As with duration, the form's precision has to be in 0..5 already, because the cast does no
    // range check.
    record.default_precision = static_cast<uint8_t>(form.precision);
    SetFieldText(record.acronym, sizeof record.acronym, form.acronym);
    SetFieldText(record.units, sizeof record.units, form.units);
    SetFieldText(record.name, sizeof record.name, form.name);
    SetFieldText(record.calculation_expression, sizeof record.calculation_expression, form.expression);
    return record;
}

std::vector<StoredTextChange> AlarmStoredTextChanges(const AlarmForm& form) {
    std::vector<StoredTextChange> changes;
    // The labels are passed untranslated; AddIfChanged translates each one for the prompt.
    AddIfChanged(changes, u"Alarm Warning Text:", form.warningText, sizeof(AlarmRecord::display_text));
    AddIfChanged(changes, u"Alarm Condition Expression:", form.condition,
                 sizeof(AlarmRecord::condition_expression));
    return changes;
}

std::vector<StoredTextChange> CalcPidStoredTextChanges(const CalcPidForm& form) {
    std::vector<StoredTextChange> changes;
    AddIfChanged(changes, u"PID Name:", form.name, sizeof(CalcPidRecord::name));
    AddIfChanged(changes, u"Units:", form.units, sizeof(CalcPidRecord::units));
    AddIfChanged(changes, u"Acronym:", form.acronym, sizeof(CalcPidRecord::acronym));
    AddIfChanged(changes, u"PID Calculation Expression:", form.expression,
                 sizeof(CalcPidRecord::calculation_expression));
    return changes;
}

PWideString StoredTextChangeQuestion(const std::vector<StoredTextChange>& changes) {
    PWideString list;
    // The line format is translated once and then used for every change.
    const PWideString line = TranslateText(u"%s \"%s\" is saved as \"%s\"");
    for (const StoredTextChange& change : changes) {
        // Line feeds go only between entries, so the list has none before its first line or after
        // its last.
        if (!list.IsEmpty()) list.Append(u'\n');
        list.Append(PWideString::FromFormat(line.GetBuffer(), change.label.GetBuffer(),
                                            change.text.GetBuffer(), change.stored.GetBuffer()));
    }
    const PWideString format = TranslateText(
        u"Some text cannot be stored as it is: the device keeps only Latin-1 characters (others "
        u"become \"?\") and a limited length.\n\n%s\n\nDo you want to save it anyway?");
    return PWideString::FromFormat(format.GetBuffer(), list.GetBuffer());
}

AlarmForm LoadAlarmForm(uint32_t profile, uint32_t index, bool* clamped) {
    AlarmForm form;
    AlarmRecord record;
    bool wasClamped = false;
    // When GetAlarm finds no item or cannot decode it, the form keeps its member defaults and
    // wasClamped stays false.
    if (GetAlarm(profile, index, record)) wasClamped = AlarmFormFromRecord(record, form);
    // clamped may be null when the caller has no use for it.
    if (clamped) *clamped = wasClamped;
    return form;
}

CalcPidForm LoadCalcPidForm(uint32_t profile, uint32_t index, bool* clamped) {
    CalcPidForm form;
    CalcPidRecord record;
    bool wasClamped = false;
    // As for alarms: a missing or unreadable record leaves the defaults and reports no clamp.
    if (GetCalcPid(profile, index, record)) wasClamped = CalcPidFormFromRecord(record, form);
    if (clamped) *clamped = wasClamped;
    return form;
}

AlarmMaskShown GetAlarmMaskShown() {
    // Each box shows only when the cached device info lists its display; with that info zeroed, as
    // ResetDeviceDataCache leaves it, none of the three shows.
    return AlarmMaskShown{HasDisplay(VehicleDisplayHud), HasDisplay(VehicleDisplayDic),
                          HasDisplay(VehicleDisplayRadio)};
}

bool IsAlarmControlEnabled(int controlId, const AlarmForm& form) {
    switch (controlId) {
        case AlarmControlMaskHud:
        case AlarmControlMaskDic:
        case AlarmControlMaskRadio:
        case AlarmControlAudible:
        case AlarmControlContinuous:
        case AlarmControlWarningText:
        case AlarmControlCondition:
            // Turning the alarm off greys out all of its settings.
            return form.enabled;
        case AlarmControlDuration:
            // A continuous alarm has no duration, so the duration control is greyed out for it.
            return form.enabled && !form.continuous;
        case AlarmControlBeepType:
            // The beep type only matters for an audible alarm.
            return form.enabled && form.audible;
        default:
            // This covers AlarmControlEnabled, which has to stay usable so the alarm can be
            // switched back on.
            return true;
    }
}

bool CheckStoredExpression(const PWideString& expression, PWideString& message) {
    // Cleared first, so a true result always leaves message empty.
    message.Clear();
    PNarrowString latin1;
    // The length is measured in the Latin-1 bytes that are stored, one per character: a text of
    // exactly ExpressionMaxBytes passes and one byte more fails.
    PWideToLatin1(expression.GetBuffer(), latin1);
    PWideString error;
    if (latin1.GetLength() > ExpressionMaxBytes) {
        const PWideString format = TranslateText(u"The expression is longer than %u characters.");
        error = PWideString::FromFormat(format.GetBuffer(), ExpressionMaxBytes);
    } else {
        PWideString stored;
        // The checker sees the text as it will read back, with "?" in place of any character
        // outside Latin-1, not the text that was typed.
        PLatin1ToWide(latin1.GetBuffer(), stored);
        if (EvaluateExpression(stored, error)) return true;
    }
    // The length error and any checker error reach the user under the same heading.
    const PWideString format = TranslateText(u"Expression parsing/evaluation failed!\n\n%s");
    message = PWideString::FromFormat(format.GetBuffer(), error.GetBuffer());
    return false;
}
