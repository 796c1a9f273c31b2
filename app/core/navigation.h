// The main window's page navigation without any window toolkit: which page shows what (header
// texts, list rows or an editor panel, Back and Disconnect), the breadcrumb, what a click on a row
// or on Back does, and the names and sizes of the rendered row images. The frame copies its page
// state into a NavigationState, asks here, and applies the answer to its controls.
//
// Device data comes from the device data cache (device_cache.h); fixed texts pass through
// TranslateText (translate.h) before they are formatted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/page_type.h"
#include "runtime/pstring.h"

// The frame's page state, all zero at construction. Any page value outside PageType is an unknown
// page (shown with an empty list).
struct NavigationState {
    PageType pageType = PageType::NotConnected;
    uint16_t profile = 0; // 1 to 3; 0 none
    uint32_t display = 0; // display bit: 1 HUD, 2 DIC, 4 radio; 0 none
    uint32_t page = 0;    // 1 to 8; 0 none
    bool pageModified = false;
    uint32_t alarm = 0; // 0 to 7
    bool alarmModified = false;
    uint32_t calcPid = 0; // 0 to 7
    bool calcPidModified = false;
};

// What fills the centre column below the header texts.
enum class PagePanel { List, TextEditor, SimpleEditor, AlarmEditor, CalcPidEditor };

// One list row; the value is what a click hands to the page's selection handler.
struct NavigationRow {
    PWideString title;
    PWideString description;
    int32_t value = 0;
};

// Everything a page shows. An empty header text is hidden.
struct PageLayout {
    bool backShown = false;
    bool disconnectShown = false;
    PagePanel panel = PagePanel::List;
    PWideString description;
    PWideString secondaryDescription;
    std::vector<NavigationRow> rows; // list pages only
    // Simple editor: its line panels.
    bool simpleLine1Shown = false;
    bool simpleLine2Shown = false;
    // Text editor: the page text that the text control is loaded with.
    PWideString pageText;
};

// Makes the page current, clears the state that the page starts without, and returns its layout
// (reading the device data cache).
PageLayout EnterPage(NavigationState& state, PageType page);

// The navigation title; empty while no profile is selected.
PWideString BuildNavigationTitle(const NavigationState& state);

// What a click or Back asks the frame to do next.
enum class NavigationAction {
    None,     // stay (the state may still have changed)
    ShowPage, // show `page`
    Connect,  // the connect row: start the connection and wait for it
    ImportData,
    ExportData,
};

struct NavigationStep {
    NavigationAction action = NavigationAction::None;
    PageType page = PageType::NotConnected;
};

// The selection handlers: each takes the clicked row's value and changes the state as the click
// asks; the page change itself is left to the caller (NavigationAction::ShowPage).
NavigationStep SelectProfile(NavigationState& state, int32_t value);
NavigationStep SelectFeature(NavigationState& state, int32_t value);
NavigationStep SelectPage(NavigationState& state, int32_t value);
NavigationStep SelectEditMode(NavigationState& state, int32_t value);
NavigationStep SelectAlarm(NavigationState& state, int32_t value);
NavigationStep SelectCalcPid(NavigationState& state, int32_t value);
// The connect row: only the value 1 connects.
NavigationStep SelectConnect(int32_t value);
// A click on a row of the current page, routed to the page's handler; nothing on editor and
// unknown pages.
NavigationStep SelectListRow(NavigationState& state, int32_t value);
// Back: always a page to show (the current one where there is no level above).
NavigationStep NavigateBack(const NavigationState& state);
// True when the page shown is an editor whose changes are not saved (closing the window or losing
// the connection would drop them).
bool HasUnsavedEditorChanges(const NavigationState& state);

// ---- The list's current row -----------------------------------------------------------------------
// The keys that move the page list's current row.
enum class ListMove { Up, Down, Home, End, PageUp, PageDown };

// The row that a move key makes current in a list of rows of the given heights, seen through a view
// of the given height: one row up or down, the first or the last row, and for PageUp and PageDown
// the row a view's height above or below the current row's top, at least the next row and at most
// the first or last. With no current row every key but End goes to the first row; -1 for an empty
// list.
int32_t MoveListRow(ListMove move, int32_t current, const std::vector<int32_t>& rowHeights,
                    int32_t viewHeight);

// ---- Rendered rows ---------------------------------------------------------------------------------
// Rows narrower than this are drawn this wide: the list's width is tiny or 0 before the first layout.
const int32_t RowImageMinWidth = 100;
// The largest side a row image gets (the image library's limit).
const int32_t RowImageMaxSide = 32767;

// The title, and "\n" and the description when the description is not empty.
PWideString ListRowText(const PWideString& title, const PWideString& description);
// 50 pixels plus 20 per line break.
int32_t RowImageHeight(const PWideString& rowText);
// The list's width less the vertical scroll bar (a negative width counts as 0) and 10 pixels,
// clamped to RowImageMinWidth..RowImageMaxSide.
int32_t RowImageWidth(int32_t listWidth, int32_t scrollBarWidth);
// The image's file name in the toolkit's memory file system: the percent-encoded text and
// "_<width>x<height>".
PWideString RowImageName(const PWideString& rowText, int32_t width, int32_t height);

// The names of the row images the frame has put into the memory file system. Lookups are exact
// (the file system's own lookup takes "*" in a name as a wildcard). The set is bounded in count and
// in the bytes its images take (the frame keeps a decoded bitmap beside each PNG): past either bound
// the least recently used names not shown on screen are dropped and handed back for removal, so a
// window dragged through many widths does not grow memory without limit.
class RowImageCache {
public:
    // The defaults hold many pages of rows at one width.
    enum : size_t { DefaultCap = 256, DefaultByteBudget = 48u << 20 };

    explicit RowImageCache(size_t cap = DefaultCap, size_t byteBudget = DefaultByteBudget)
        : cap_(cap), byteBudget_(byteBudget) {}

    // True when the name was added and not evicted since; counts as a use.
    bool Lookup(const PWideString& name);
    // Records a name whose image the caller has just added, with the bytes it takes (a known name
    // counts as a use and takes the new size).
    void Add(const PWideString& name, size_t bytes = 0);
    // Called after a page's rows are in place with the names they show: while the set is above its
    // cap or its byte budget, drops the least recently used names that are not among them. Returns
    // the dropped names.
    std::vector<PWideString> Trim(const std::vector<PWideString>& onScreen);

    // Forgets every name; returns them for removal.
    std::vector<PWideString> Clear();

    bool Contains(const PWideString& name) const;
    size_t GetCount() const { return names_.size(); }
    size_t GetCap() const { return cap_; }
    size_t GetBytes() const { return bytes_; }
    size_t GetByteBudget() const { return byteBudget_; }

private:
    struct Entry {
        uint64_t lastUse;
        size_t bytes;
    };
    size_t cap_;
    size_t byteBudget_;
    size_t bytes_ = 0;
    uint64_t clock_ = 0;
    std::unordered_map<std::u16string, Entry> names_;
};
