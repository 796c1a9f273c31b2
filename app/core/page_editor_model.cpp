/*
 * Turns a page's stored text into the simple editor's four PID choices and back, and checks text
 * for the text editor's Save. LoadSimpleEditorModel takes up to two lines of the page text and
 * splits each into two fields with ParsePageLineFields. It makes each field a PidChoice over one
 * entry list from BuildPidChoiceEntries. Going back, PidChoiceField gives each selection's field
 * and BuildSimplePageText writes the lines. SimpleEditorShowsWholePage reparses and rebuilds a
 * text to tell whether that round trip keeps it.
 */
#include "app/core/page_editor_model.h"

#include <cstring>

#include "app/core/device_cache.h"
#include "app/core/translate.h"
#include "app/core/user_data_items.h"

namespace {

// A device record's UTF-8 text, read no further than its field.
PWideString FieldText(const char* field, size_t size) {
    PWideString text;
    // strnlen stops at the field's size, so a field filled to its end without a NUL is not read
    // past.
    PUtf8ToWide(field, text, static_cast<int>(strnlen(field, size)));
    return text;
}

// The device's own units for the number (not the profile's calculation PID units).
PWideString DeviceUnits(int32_t number) {
    PidInfo info;
    // A negative number, or one the device list lookup fails for, gives no units, so the field is
    // written with nothing after its braces.
    if (number < 0 || !GetPidInfoByNumber(static_cast<uint32_t>(number), info)) return PWideString();
    return FieldText(info.Units, sizeof info.Units);
}

void AppendField(PWideString& text, const PWChar* format, const PidField& field) {
    // An empty field writes nothing at all; with the first field empty and the second 5, the line
    // starts with the space, " {5}".
    if (!field) return;
    text.Append(PWideString::FromFormat(format, static_cast<int>(*field)));
    text.Append(DeviceUnits(*field));
}

} // namespace

// Each pass skips past the next "{...}" and parses what is inside, so "Speed {12} and {-3} {7}"
// gives 12 and -3.
PageLineFields ParsePageLineFields(const PWideString& line) {
    PNarrowString utf8;
    PWideToUtf8(line.GetBuffer(), utf8);
    const char* rest = utf8.GetBuffer();
    PidField fields[2];
    for (PidField& field : fields) {
        if (!*rest) break;
        char inside[200] = {};
        rest += SplitAtBraces(rest, nullptr, 0, inside, sizeof inside);
        // Only empty braces leave the field empty; any other contents go through ParseDecimalInt,
        // so "{x}" reads as 0 and "{ 7}" as 7.
        if (inside[0]) field = ParseDecimalInt(inside, nullptr);
    }
    return PageLineFields{fields[0], fields[1]};
}

std::vector<PidChoiceEntry> BuildPidChoiceEntries(uint32_t profile) {
    std::vector<PidChoiceEntry> entries;
    entries.push_back(PidChoiceEntry{TranslateText(u"None"), PidChoiceNone});
    const uint32_t count = GetPidInfoCount();
    for (uint32_t position = 0; position < count; ++position) {
        PidInfo info;
        if (!GetPidInfoByIndex(position, info)) continue;
        ApplyCalcPidNames(profile, info);
        PWideString label = FieldText(info.Name, sizeof info.Name);
        const PWideString units = FieldText(info.Units, sizeof info.Units);
        if (!units.IsEmpty()) label.Append(PWideString::FromFormat(u" (%s)", units.GetBuffer()));
        entries.push_back(PidChoiceEntry{label, static_cast<int32_t>(info.PidNumber)});
    }
    return entries;
}

PidChoice MakePidChoice(const std::vector<PidChoiceEntry>& entries, const PidField& field) {
    PidChoice choice;
    // The entries are copied, so an "Unknown PID" entry is added to this choice only and not to
    // the shared list.
    choice.entries = entries;
    choice.selection = 0;
    if (!field) return choice;
    // "None" is entry 0 and is never picked for a field, so a stored "{-16}" is kept as it is.
    for (size_t i = 1; i < choice.entries.size(); ++i) {
        if (choice.entries[i].value == *field) {
            choice.selection = i;
            return choice;
        }
    }
    // A number the list lacks, say 99999, becomes the last entry and is selected, so a save writes
    // it back unchanged.
    choice.entries.push_back(PidChoiceEntry{TranslateText(u"Unknown PID"), *field});
    choice.selection = choice.entries.size() - 1;
    return choice;
}

PidField PidChoiceField(const PidChoice& choice, int selection) {
    if (selection <= 0 || static_cast<size_t>(selection) >= choice.entries.size()) return PidField();
    return choice.entries[static_cast<size_t>(selection)].value;
}

SimpleEditorModel LoadSimpleEditorModel(uint32_t profile, uint32_t displayBit, uint32_t page) {
    SimpleEditorModel model;
    model.lines = GetDisplayInfo(displayBit).NumberOfLines;
    if (model.lines == 0) return model;
    const std::vector<PidChoiceEntry> entries = BuildPidChoiceEntries(profile);
    PWideString rest = GetPageDefinition(profile, displayBit, page);
    const PWideString line1 = rest.Find(u'\n') >= 0 ? rest.BeforeFirst(u'\n') : rest;
    rest = rest.Find(u'\n') >= 0 ? rest.AfterFirst(u'\n') : PWideString();
    const PageLineFields fields1 = ParsePageLineFields(line1);
    model.line1First = MakePidChoice(entries, fields1.first);
    model.line1Second = MakePidChoice(entries, fields1.second);
    if (model.lines < 2) return model;
    const PWideString line2 = rest.Find(u'\n') >= 0 ? rest.BeforeFirst(u'\n') : rest;
    const PageLineFields fields2 = ParsePageLineFields(line2);
    model.line2First = MakePidChoice(entries, fields2.first);
    model.line2Second = MakePidChoice(entries, fields2.second);
    return model;
}

PWideString BuildSimpleLine(const PidField& first, const PidField& second) {
    PWideString line;
    // With device units "rpm" for 12 and none for 5, fields 12 and 5 give "{12}rpm {5}".
    AppendField(line, u"{%d}", first);
    AppendField(line, u" {%d}", second);
    return line;
}

PWideString BuildSimplePageText(uint32_t numberOfLines, const PidField& line1First,
                                const PidField& line1Second, const PidField& line2First,
                                const PidField& line2Second) {
    PWideString text = BuildSimpleLine(line1First, line1Second);
    if (numberOfLines >= 2) {
        text.Append(u'\n');
        text.Append(BuildSimpleLine(line2First, line2Second));
    }
    return text;
}

bool SimpleEditorShowsWholePage(const PWideString& text, uint32_t numberOfLines) {
    const uint32_t shown = numberOfLines < 2 ? numberOfLines : 2;
    PWideString rest = text;
    for (uint32_t line = 0;; ++line) {
        const bool last = rest.Find(u'\n') < 0;
        const PWideString current = last ? rest : rest.BeforeFirst(u'\n');
        if (line < shown) {
            const PageLineFields fields = ParsePageLineFields(current);
            if (BuildSimpleLine(fields.first, fields.second) != current) return false;
        } else if (!current.IsEmpty()) {
            return false;
        }
        if (last) return true;
        rest = rest.AfterFirst(u'\n');
    }
}

bool PageTextNeedsLineWarning(const PWideString& text, uint32_t numberOfLines) {
    // Compared as signed 64-bit values; for a two-line display "a\nb\n" (two breaks) warns and
    // "a\nb" does not.
    return static_cast<int64_t>(text.Count(u"\n")) >= static_cast<int64_t>(numberOfLines);
}

bool CheckPageTextSize(const PWideString& text, PWideString& message) {
    PNarrowString utf8;
    PWideToUtf8(text.GetBuffer(), utf8);
    // Measured in UTF-8, the form EncodePageDefinitionItem stores, so 1023 bytes plus its NUL fill
    // the 1024-byte item.
    if (utf8.GetLength() <= PageTextMaxBytes) {
        message.Clear();
        return true;
    }
    const PWideString format =
        TranslateText(u"This page text is too long! A page can hold at most %u bytes of text.");
    message = PWideString::FromFormat(format.GetBuffer(), PageTextMaxBytes);
    return false;
}
