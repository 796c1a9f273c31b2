// The alarm and calculation PID editors without a window: what each control shows for a stored
// record or a new one, the record that Save builds from the controls, the check of the expression
// before it is stored, and which alarm controls are enabled.
#pragma once

#include <cstdint>
#include <vector>

#include "app/core/user_data_items.h"
#include "runtime/pstring.h"

// The alarm editor's controls, by the identifiers of the main window.
enum AlarmControlId : int {
    AlarmControlEnabled = 10023,
    AlarmControlMaskHud = 10024,
    AlarmControlMaskDic = 10025,
    AlarmControlMaskRadio = 10026,
    AlarmControlAudible = 10027,
    AlarmControlContinuous = 10028,
    AlarmControlDuration = 10029,
    AlarmControlBeepType = 10030,
    AlarmControlWarningText = 10035,
    AlarmControlCondition = 10036,
};

const int32_t AlarmDurationMin = 1;
const int32_t AlarmDurationMax = 5;
const int32_t CalcPidPrecisionMin = 0;
const int32_t CalcPidPrecisionMax = 5;

// The longest text each field stores, in bytes of Latin-1 (one per character): the field less its
// NUL. The text controls take no more.
const uint32_t AlarmWarningTextMaxBytes = sizeof(AlarmRecord::display_text) - 1;
const uint32_t AlarmConditionMaxBytes = sizeof(AlarmRecord::condition_expression) - 1;
const uint32_t CalcPidNameMaxBytes = sizeof(CalcPidRecord::name) - 1;
const uint32_t CalcPidUnitsMaxBytes = sizeof(CalcPidRecord::units) - 1;
const uint32_t CalcPidAcronymMaxBytes = sizeof(CalcPidRecord::acronym) - 1;
const uint32_t CalcPidExpressionMaxBytes = sizeof(CalcPidRecord::calculation_expression) - 1;

// Beep type choice entries, by index.
enum AlarmBeepTypeIndex : int { AlarmBeepType1 = 0, AlarmBeepType2 = 1 };

struct AlarmForm {
    bool enabled = false;
    bool maskHud = false;
    bool maskDic = false;
    bool maskRadio = false;
    bool audible = false;
    bool continuous = false;
    int32_t duration = 1; // seconds
    int beepType = AlarmBeepType1;
    PWideString warningText = u"RPM Limit!";
    PWideString condition = u"(pid(10) >= 5500)";
};

struct CalcPidForm {
    PWideString name = u"Calc PID Name";
    PWideString units = u"mph";
    PWideString acronym = u"MY_PID";
    int32_t precision = 1;
    PWideString expression = u"(pid(12) * 2)";
};

// The form of a stored record. A number outside its control's range (possible after an import) is
// brought into it; the result says whether that happened, so the editor can show the page as
// changed.
bool AlarmFormFromRecord(const AlarmRecord& record, AlarmForm& form);
bool CalcPidFormFromRecord(const CalcPidRecord& record, CalcPidForm& form);

// The record Save stores: zeroed, texts in Latin-1 ("?" for other characters) cut to their field
// with the NUL kept, app_flags 0; a calculation PID valid 1 and flags 0. Display mask bits other
// than the three displays are dropped.
AlarmRecord AlarmFormToRecord(const AlarmForm& form);
CalcPidRecord CalcPidFormToRecord(const CalcPidForm& form);

// A text of a form that Save does not store as shown: a character beyond Latin-1 becomes "?", and a
// text longer than its field is cut. label is the text's label in the editor.
struct StoredTextChange {
    PWideString label;
    PWideString text;
    PWideString stored;
};
std::vector<StoredTextChange> AlarmStoredTextChanges(const AlarmForm& form);
std::vector<StoredTextChange> CalcPidStoredTextChanges(const CalcPidForm& form);
// The question Save asks before storing such texts, naming each change.
PWideString StoredTextChangeQuestion(const std::vector<StoredTextChange>& changes);

// The stored alarm (or the defaults when there is none or it cannot be read); *clamped tells
// whether a stored number was brought into range.
AlarmForm LoadAlarmForm(uint32_t profile, uint32_t index, bool* clamped);
CalcPidForm LoadCalcPidForm(uint32_t profile, uint32_t index, bool* clamped);

// Which of the three display boxes the alarm editor shows: those of the device's displays.
struct AlarmMaskShown {
    bool hud;
    bool dic;
    bool radio;
};
AlarmMaskShown GetAlarmMaskShown();

// Whether an alarm control is enabled for the form's check boxes. "Alarm Enabled" and any other
// identifier are always enabled.
bool IsAlarmControlEnabled(int controlId, const AlarmForm& form);

// The check Save makes before storing an expression, on the text as it will be stored: it must
// fit its field (199 bytes of Latin-1) and pass the expression checker. On false, message is the
// error box text.
bool CheckStoredExpression(const PWideString& expression, PWideString& message);
