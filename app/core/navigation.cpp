/*
 * Builds what each page shows from the navigation state and the device data cache, turns a row
 * click or Back into the next step, and builds the breadcrumb title. EnterPage records the page in
 * state.pageType and resets the selection that page starts without. The Select* handlers change
 * the state and return a step; the caller applies a ShowPage step by calling EnterPage again.
 * SelectListRow and NavigateBack branch on state.pageType, so they depend on EnterPage having run
 * for the page on screen. The second part sizes and names rendered row images, and RowImageCache
 * keeps a least-recently-used record of them that is bounded by count and by bytes.
 */
#include "app/core/navigation.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "app/core/device_cache.h"
#include "app/core/translate.h"
#include "devicelink/ports/psocket_urlencode.h"

namespace {

// Pages rows are numbered 1 to PagesPerDisplay, which is also the range SelectPage accepts; alarm
// rows are numbered 0 to AlarmsPerProfile - 1, the range SelectAlarm accepts.
const uint32_t PagesPerDisplay = 8;
const uint32_t AlarmsPerProfile = 8;

PWideString Translated(const PWChar* text) {
    return TranslateText(text);
}

// The translated format with one number.
PWideString FormatNumber(const PWChar* format, uint32_t number) {
    PWideString translated = TranslateText(format);
    PWideString text;
    // The translated text is the format string, so each translation must keep exactly one %u for
    // the number.
    text.Format(translated.GetBuffer(), number);
    return text;
}

// A fixed-size Latin-1 field of a stored record: it need not hold a NUL.
PWideString FieldText(const char* field, size_t size) {
    PWideString text;
    // strnlen stops at size, so a field filled to the end with no NUL is converted up to its last
    // byte and no further.
    PLatin1ToWide(field, text, static_cast<int>(strnlen(field, size)));
    return text;
}

// Also clears the three modified flags, so an unsaved mark cannot carry over into a later editor.
void ClearSelection(NavigationState& state, bool keepProfile) {
    if (!keepProfile) state.profile = 0;
    state.display = 0;
    state.page = 0;
    state.alarm = 0;
    state.calcPid = 0;
    state.pageModified = false;
    state.alarmModified = false;
    state.calcPidModified = false;
}

void AddRow(PageLayout& layout, const PWChar* title, int32_t value) {
    NavigationRow row;
    row.title = Translated(title);
    row.value = value;
    layout.rows.push_back(row);
}

// One row for each item numbered first to last, described by what the item holds (empty when
// nothing is stored there).
template <typename Describe>
void AddNumberedRows(PageLayout& layout, const PWChar* titleFormat, uint32_t first, uint32_t last,
                     Describe describe) {
    // Both bounds are inclusive, and each row's value is the item number itself, which is the
    // value the matching Select handler checks.
    for (uint32_t n = first; n <= last; ++n) {
        NavigationRow row;
        row.title = FormatNumber(titleFormat, n);
        row.description = describe(n);
        row.value = static_cast<int32_t>(n);
        layout.rows.push_back(row);
    }
}

// The two headers of the page editors; returns the display's record (all zero when unknown).
DisplayInfo AddEditorHeaders(const NavigationState& state, PageLayout& layout) {
    // For an unknown display the record is all zero, and both headers then read 0.
    const DisplayInfo info = GetDisplayInfo(state.display);
    layout.description = FormatNumber(u"This display supports %u lines of text.", info.NumberOfLines);
    layout.secondaryDescription = FormatNumber(u"Each line supports %u characters.", info.LineCharacterCount);
    return info;
}

NavigationStep Show(PageType page) {
    NavigationStep step;
    step.action = NavigationAction::ShowPage;
    step.page = page;
    return step;
}

// A default step: action None, and its page field is ignored.
NavigationStep Stay() {
    return NavigationStep();
}

NavigationStep Action(NavigationAction action) {
    NavigationStep step;
    step.action = action;
    return step;
}

} // namespace

PageLayout EnterPage(NavigationState& state, PageType page) {
    state.pageType = page;
    PageLayout layout;
    layout.backShown = true;
    // The lambdas below capture these copies by reference.
    const uint32_t profile = state.profile;
    const uint32_t display = state.display;

    switch (page) {
        case PageType::NotConnected:
            // Not connected: profile and display are cleared as well.
            ClearSelection(state, false);
            layout.backShown = false;
            layout.description = Translated(u"Not currently connected to the Orvane device.");
            AddRow(layout, u"Connect to Orvane", 1);
            break;
        case PageType::Profiles:
            ClearSelection(state, false);
            layout.backShown = false;
            layout.disconnectShown = true;
            layout.description = Translated(u"Please select a profile to edit:");
            AddRow(layout, u"Profile 1", 1);
            AddRow(layout, u"Profile 2", 2);
            AddRow(layout, u"Profile 3", 3);
            break;
        case PageType::Features:
            // The profile survives, but display, page, alarm and calc PID are cleared, so coming
            // back from Pages drops the chosen display.
            ClearSelection(state, true);
            layout.disconnectShown = true;
            layout.description = Translated(u"Please select a feature to edit:");
            // Rows for missing displays are left out, but the values stay fixed. Without a HUD,
            // for example, the DIC row still carries 2, which SelectFeature maps to the DIC.
            if (HasDisplay(VehicleDisplayHud)) AddRow(layout, u"Heads-Up Display (HUD)", 1);
            if (HasDisplay(VehicleDisplayDic)) AddRow(layout, u"Driver Information Center (DIC)", 2);
            if (HasDisplay(VehicleDisplayRadio)) AddRow(layout, u"Radio", 3);
            AddRow(layout, u"Alarms", 4);
            AddRow(layout, u"Calculation PIDs", 5);
            AddRow(layout, u"Import Data", 6);
            AddRow(layout, u"Export Data", 7);
            break;
        case PageType::Pages:
            // Keeps the profile and the display chosen by SelectFeature, and only forgets the
            // page.
            state.page = 0;
            state.pageModified = false;
            layout.disconnectShown = true;
            layout.description = Translated(u"Please select a page to edit:");
            AddNumberedRows(layout, u"Page %u", 1, PagesPerDisplay,
                            [&](uint32_t k) { return GetPageDefinition(profile, display, k); });
            break;
        // Changes no state: state.page still holds the page picked in SelectPage.
        case PageType::EditMode:
            layout.disconnectShown = true;
            layout.description = Translated(u"Do you want simple or advanced editing:");
            AddRow(layout, u"Simple Mode", 1);
            AddRow(layout, u"Advanced Mode", 2);
            break;
        case PageType::TextEditor:
            state.pageModified = false;
            layout.backShown = false;
            layout.panel = PagePanel::TextEditor;
            AddEditorHeaders(state, layout);
            layout.pageText = GetPageDefinition(profile, display, state.page);
            break;
        case PageType::SimpleEditor: {
            state.pageModified = false;
            layout.backShown = false;
            layout.panel = PagePanel::SimpleEditor;
            // NumberOfLines 0 hides both line panels, 1 shows only the first, and 2 or more show
            // both.
            const uint32_t lines = AddEditorHeaders(state, layout).NumberOfLines;
            layout.simpleLine1Shown = lines >= 1;
            layout.simpleLine2Shown = lines >= 2;
            break;
        }
        case PageType::Alarms:
            state.alarm = 0;
            state.alarmModified = false;
            layout.disconnectShown = true;
            layout.description = Translated(u"Please select an alarm to edit:");
            // Alarms are numbered from 0. When GetAlarm fails, the description is empty and
            // ListRowText leaves it out.
            AddNumberedRows(layout, u"Alarm %u", 0, AlarmsPerProfile - 1, [&](uint32_t j) {
                AlarmRecord record;
                if (!GetAlarm(profile, j, record)) return PWideString();
                return FieldText(record.display_text, sizeof record.display_text);
            });
            break;
        case PageType::AlarmEditor:
            layout.backShown = false;
            layout.panel = PagePanel::AlarmEditor;
            // The alarm number comes from SelectAlarm; alarmModified is not reset here but in the
            // Alarms list page.
            layout.description = FormatNumber(u"Editing alarm %u.", state.alarm);
            break;
        case PageType::CalcPids:
            state.calcPid = 0;
            state.calcPidModified = false;
            layout.disconnectShown = true;
            layout.description = Translated(u"Please select a calculation PID to edit:");
            AddNumberedRows(layout, u"Calculation PID %u", 0, CalcPidCount - 1, [&](uint32_t j) {
                CalcPidRecord record;
                if (!GetCalcPid(profile, j, record)) return PWideString();
                return FieldText(record.name, sizeof record.name);
            });
            break;
        case PageType::CalcPidEditor:
            layout.backShown = false;
            layout.panel = PagePanel::CalcPidEditor;
            layout.description = FormatNumber(u"Editing calculation PID %u.", state.calcPid);
            break;
        // An unknown page keeps Back shown and gets no rows.
        default:
            layout.description = Translated(u"Unknown page!");
            break;
    }
    return layout;
}

PWideString BuildNavigationTitle(const NavigationState& state) {
    PWideString title;
    // No profile means no title at all, whatever the page.
    if (state.profile == 0) return title;
    title = FormatNumber(u"Profile %u", state.profile);
    if (state.display != 0) {
        title += u" -> ";
        // Only the display values 1, 2 and 4 have names; any other value shows "UNKNOWN". Example:
        // profile 2, display 4 and page 3 give "Profile 2 -> Radio -> Page 3".
        switch (state.display) {
            case 1:
                title += Translated(u"HUD");
                break;
            case 2:
                title += Translated(u"DIC");
                break;
            case 4:
                title += Translated(u"Radio");
                break;
            default:
                title += Translated(u"UNKNOWN");
                break;
        }
        if (state.page != 0) {
            title += u" -> ";
            title += FormatNumber(u"Page %u", state.page);
        }
    }
    // On the alarm and calc PID pages the display is 0, because SelectFeature clears it, so the
    // title reads, for example, "Profile 1 -> Alarms -> Alarm 3".
    if (state.pageType == PageType::Alarms || state.pageType == PageType::AlarmEditor) {
        title += u" -> ";
        title += Translated(u"Alarms");
        if (state.pageType == PageType::AlarmEditor) {
            title += u" -> ";
            title += FormatNumber(u"Alarm %u", state.alarm);
        }
    }
    if (state.pageType == PageType::CalcPids || state.pageType == PageType::CalcPidEditor) {
        title += u" -> ";
        title += Translated(u"Calculation PIDs");
        if (state.pageType == PageType::CalcPidEditor) {
            title += u" -> ";
            title += FormatNumber(u"Calc PID %u", state.calcPid);
        }
    }
    return title;
}

NavigationStep SelectProfile(NavigationState& state, int32_t value) {
    // A value out of range also clears the profile, but the page stays as it is.
    if (value < 1 || value > 3) {
        state.profile = 0;
        return Stay();
    }
    state.profile = static_cast<uint16_t>(value);
    return Show(PageType::Features);
}

NavigationStep SelectFeature(NavigationState& state, int32_t value) {
    // Cleared first, so every choice other than the three displays leaves no display selected.
    state.display = 0;
    switch (value) {
        case 1:
            state.display = VehicleDisplayHud;
            return Show(PageType::Pages);
        case 2:
            state.display = VehicleDisplayDic;
            return Show(PageType::Pages);
        case 3:
            state.display = VehicleDisplayRadio;
            return Show(PageType::Pages);
        case 4:
            return Show(PageType::Alarms);
        case 5:
            return Show(PageType::CalcPids);
        case 6:
            return Action(NavigationAction::ImportData);
        case 7:
            return Action(NavigationAction::ExportData);
        default:
            return Stay();
    }
}

NavigationStep SelectPage(NavigationState& state, int32_t value) {
    if (value < 1 || value > static_cast<int32_t>(PagesPerDisplay)) return Stay();
    state.page = static_cast<uint32_t>(value);
    state.pageModified = false;
    return Show(PageType::EditMode);
}

NavigationStep SelectEditMode(NavigationState&, int32_t value) {
    // 1 is the simple editor, and 2, the advanced mode, is the text editor.
    if (value == 1) return Show(PageType::SimpleEditor);
    if (value == 2) return Show(PageType::TextEditor);
    return Stay();
}

NavigationStep SelectAlarm(NavigationState& state, int32_t value) {
    // Accepts the 0-based values that the Alarms rows carry.
    if (value < 0 || value >= static_cast<int32_t>(AlarmsPerProfile)) return Stay();
    state.alarm = static_cast<uint32_t>(value);
    return Show(PageType::AlarmEditor);
}

NavigationStep SelectCalcPid(NavigationState& state, int32_t value) {
    if (value < 0 || value >= static_cast<int32_t>(CalcPidCount)) return Stay();
    state.calcPid = static_cast<uint32_t>(value);
    return Show(PageType::CalcPidEditor);
}

NavigationStep SelectConnect(int32_t value) {
    return value == 1 ? Action(NavigationAction::Connect) : Stay();
}

NavigationStep SelectListRow(NavigationState& state, int32_t value) {
    // Editor pages and unknown pages fall to the default, so a click there changes nothing.
    switch (state.pageType) {
        case PageType::NotConnected:
            return SelectConnect(value);
        case PageType::Profiles:
            return SelectProfile(state, value);
        case PageType::Features:
            return SelectFeature(state, value);
        case PageType::Pages:
            return SelectPage(state, value);
        case PageType::EditMode:
            return SelectEditMode(state, value);
        case PageType::Alarms:
            return SelectAlarm(state, value);
        case PageType::CalcPids:
            return SelectCalcPid(state, value);
        default:
            return Stay();
    }
}

bool HasUnsavedEditorChanges(const NavigationState& state) {
    switch (state.pageType) {
        case PageType::TextEditor:
        case PageType::SimpleEditor:
            return state.pageModified;
        case PageType::AlarmEditor:
            return state.alarmModified;
        case PageType::CalcPidEditor:
            return state.calcPidModified;
        default:
            return false;
    }
}

NavigationStep NavigateBack(const NavigationState& state) {
    switch (state.pageType) {
        case PageType::Features:
            return Show(PageType::Profiles);
        case PageType::Pages:
        case PageType::Alarms:
        case PageType::CalcPids:
            return Show(PageType::Features);
        case PageType::EditMode:
            return Show(PageType::Pages);
        default:
            // Pages with no level above (NotConnected, Profiles, the editors and unknown pages)
            // show themselves again.
            return Show(state.pageType);
    }
}

// ---- Rendered rows ---------------------------------------------------------------------------------

PWideString ListRowText(const PWideString& title, const PWideString& description) {
    PWideString text(title);
    if (!description.IsEmpty()) {
        text += u"\n";
        text += description;
    }
    return text;
}

int32_t MoveListRow(ListMove move, int32_t current, const std::vector<int32_t>& rowHeights,
                    int32_t viewHeight) {
    // The count is capped at INT32_MAX so that the cast and last below cannot overflow.
    const int32_t count = static_cast<int32_t>(std::min<size_t>(rowHeights.size(), INT32_MAX));
    if (count == 0) return -1;
    const int32_t last = count - 1;
    // With no valid current row, End goes to the last row and every other key goes to row 0.
    if (current < 0 || current > last) return move == ListMove::End ? last : 0;
    switch (move) {
        case ListMove::Up:
            return std::max(current - 1, 0);
        case ListMove::Down:
            return std::min(current + 1, last);
        case ListMove::Home:
            return 0;
        case ListMove::End:
            return last;
        case ListMove::PageUp:
        case ListMove::PageDown:
            break;
    }
    // The rows' tops from the list's top, then the row at a view's height from the current one's.
    std::vector<int64_t> tops(static_cast<size_t>(count));
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        tops[static_cast<size_t>(i)] = total;
        total += std::max(rowHeights[static_cast<size_t>(i)], 0);
    }
    const bool down = move == ListMove::PageDown;
    const int64_t page = std::max<int64_t>(viewHeight, 1);
    // The target point is clamped into the list. With the tops above, a view of 100 and PageUp
    // from row 3, y is 170 - 100 = 70.
    const int64_t y = std::clamp<int64_t>(tops[static_cast<size_t>(current)] + (down ? page : -page), 0,
                                          std::max<int64_t>(total - 1, 0));
    // The last row starting at or above y holds it.
    int32_t row = static_cast<int32_t>(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin()) - 1;
    // Forces a move of at least one row even when a row is taller than the view; the clamp then
    // turns PageUp from row 0 (which gives -1) back into 0.
    row = down ? std::max(row, current + 1) : std::min(row, current - 1);
    return std::clamp(row, 0, last);
}

int32_t RowImageHeight(const PWideString& rowText) {
    // Example: a title with a one-line description has one "\n", giving a height of 70.
    const int64_t height = 50 + 20 * static_cast<int64_t>(rowText.Count(u"\n"));
    return static_cast<int32_t>(std::min<int64_t>(height, RowImageMaxSide));
}

int32_t RowImageWidth(int32_t listWidth, int32_t scrollBarWidth) {
    // A toolkit that does not know the scroll bar's width reports a negative one.
    const int64_t width = static_cast<int64_t>(listWidth) - std::max(scrollBarWidth, 0) - 10;
    return static_cast<int32_t>(std::clamp<int64_t>(width, RowImageMinWidth, RowImageMaxSide));
}

PWideString RowImageName(const PWideString& rowText, int32_t width, int32_t height) {
    PWideString size;
    // The size suffix keeps images of the same text at different sizes under different names.
    size.Format(u"_%ux%u", static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    return PUrlEncode(rowText.GetBuffer()) + size;
}

bool RowImageCache::Lookup(const PWideString& name) {
    auto it = names_.find(name.ToStd());
    if (it == names_.end()) return false;
    // Every use advances the shared clock, and Trim evicts by that order.
    it->second.lastUse = ++clock_;
    return true;
}

void RowImageCache::Add(const PWideString& name, size_t bytes) {
    Entry& entry = names_[name.ToStd()];
    // A new entry is value-initialised with 0 bytes, so this adds only the new size; a known name
    // first gives back its old size.
    bytes_ = bytes_ - entry.bytes + bytes;
    entry = Entry{++clock_, bytes};
}

bool RowImageCache::Contains(const PWideString& name) const {
    return names_.count(name.ToStd()) != 0;
}

std::vector<PWideString> RowImageCache::Trim(const std::vector<PWideString>& onScreen) {
    std::vector<PWideString> dropped;
    // Nothing is dropped while both the count and the bytes are within their bounds.
    if (names_.size() <= cap_ && bytes_ <= byteBudget_) return dropped;
    std::unordered_set<std::u16string> keep;
    for (const PWideString& name : onScreen)
        keep.insert(name.ToStd());
    std::vector<std::pair<uint64_t, std::u16string>> candidates;
    for (const auto& entry : names_)
        if (!keep.count(entry.first)) candidates.emplace_back(entry.second.lastUse, entry.first);
    // The pairs sort by lastUse first, so the oldest names are dropped first.
    std::sort(candidates.begin(), candidates.end());
    // Stops as soon as both the count and the bytes are back within their bounds.
    for (size_t i = 0; i < candidates.size() && (names_.size() > cap_ || bytes_ > byteBudget_); ++i) {
        auto it = names_.find(candidates[i].second);
        bytes_ -= it->second.bytes;
        names_.erase(it);
        dropped.emplace_back(candidates[i].second);
    }
    return dropped;
}

std::vector<PWideString> RowImageCache::Clear() {
    std::vector<PWideString> names;
    for (const auto& entry : names_)
        names.emplace_back(entry.first);
    names_.clear();
    // The clock is not reset, so later uses still order after earlier ones.
    bytes_ = 0;
    return names;
}
