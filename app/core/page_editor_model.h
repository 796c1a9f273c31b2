// The page text editors without a window: the PID choices of the simple editor, how a page's text
// selects them and how the choices build the text again, and the checks of the text editor's Save.
// Reads the device data cache; main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/pstring.h"

// The client value of the "None" entry of a field choice.
const int32_t PidChoiceNone = -16;

// The longest page text an item can hold: the item buffer less the text's NUL, in UTF-8 bytes.
const uint32_t PageTextMaxBytes = 1023;

struct PidChoiceEntry {
    PWideString label;
    int32_t value;
};

// One field choice: its entries ("None" first) and the selected entry.
struct PidChoice {
    std::vector<PidChoiceEntry> entries;
    size_t selection = 0;
};

// A line's field as the user picked it: empty for "None" (or no selection), else the PID number.
typedef std::optional<int32_t> PidField;

// The first two "{n}" fields of a line; a field without digits inside its braces ("{}") and a
// missing field are empty. Text around the fields and any third field are ignored.
struct PageLineFields {
    PidField first;
    PidField second;
};
PageLineFields ParsePageLineFields(const PWideString& line);

// "None" (PidChoiceNone), then every PID of the device list in list order as the profile names
// it: "Name" or "Name (units)", with the PID number as value.
std::vector<PidChoiceEntry> BuildPidChoiceEntries(uint32_t profile);

// The entries with the field selected: "None" for an empty field, the first PID with the number,
// else an appended "Unknown PID" entry carrying the number.
PidChoice MakePidChoice(const std::vector<PidChoiceEntry>& entries, const PidField& field);

// The field a choice holds: empty for entry 0 ("None") and for no selection, else its value.
PidField PidChoiceField(const PidChoice& choice, int selection);

// The simple editor's four choices, filled from the stored page text. Line 1 is the first line
// of the text, line 2 the second; a display with fewer lines leaves the other choices empty (no
// entries), so a save never carries choices from an earlier page.
struct SimpleEditorModel {
    uint32_t lines = 0;
    PidChoice line1First, line1Second, line2First, line2Second;
};
SimpleEditorModel LoadSimpleEditorModel(uint32_t profile, uint32_t displayBit, uint32_t page);

// One line: "{n}" for the first field and " {n}" for the second, each followed by the units of the
// device's own PID record (when the device knows the number). A number is written as parsed, so a
// negative one keeps its sign.
PWideString BuildSimpleLine(const PidField& first, const PidField& second);
// Line 1, then for a display of two or more lines "\n" and line 2.
PWideString BuildSimplePageText(uint32_t numberOfLines, const PidField& line1First,
                                const PidField& line1Second, const PidField& line2First,
                                const PidField& line2Second);

// True when the simple editor shows everything the stored page holds, so that saving from it loses
// nothing: each line it shows (the first two, at most the display's lines) is exactly what its two
// choices write back (the fields, each followed by the device's units, one space between them),
// and every further line is empty. Literal text, units other than the device's, a third field or
// a further line make it false: the simple editor's Save would replace them.
bool SimpleEditorShowsWholePage(const PWideString& text, uint32_t numberOfLines);

// The text editor warns when the text holds as many line breaks as the display has lines (or
// more), which includes a display that reports no lines.
bool PageTextNeedsLineWarning(const PWideString& text, uint32_t numberOfLines);

// True when the text fits an item; otherwise false with the message for the error box.
bool CheckPageTextSize(const PWideString& text, PWideString& message);
