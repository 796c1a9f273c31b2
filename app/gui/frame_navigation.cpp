// The main window's pages: what each page shows, the list rows drawn as button images, the
// breadcrumb, clicks on rows and on Back, and the connect row's wait. The rules live in the
// navigation model (app/core/navigation.h); this file applies them to the controls.
#include "app/gui/frame_navigation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <cairo.h>
#include <gtk/gtk.h>

#include <wx/bmpbuttn.h>
#include <wx/dc.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/html/htmlcell.h>
#include <wx/html/winpars.h>
#include <wx/htmllbox.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/renderer.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/core/app_log.h"
#include "app/core/row_look.h"
#include "app/core/worker.h"
#include "app/gui/gesture_guard.h"
#include "app/gui/orvane_frame.h"
#include "app/gui/page_list_accessible.h"
#include "app/gui/string_bridge.h"
#include "graphics/pgbutton.h"
#include "graphics/pgimage.h"
#include "graphics/pgpng.h"
#include "runtime/prunloop.h"
#include "runtime/psystem.h"

namespace {

// The row images: their names (bounded, exact lookups) and, beside each name, the decoded bitmap that
// the list draws, so the list never decodes our PNGs again. A name and its bitmap and file leave
// together.
struct RowImageStore {
    RowImageCache names;
    std::unordered_map<wxString, wxBitmap, wxStringHash, wxStringEqual> bitmaps;
    // The page list's measured heights of rows of kept bitmaps, by markup and list width.
    std::unordered_map<wxString, wxCoord, wxStringHash, wxStringEqual> heights;

    void Drop(const std::vector<PWideString>& dropped) {
        if (!dropped.empty()) heights.clear();
        for (const PWideString& name : dropped) {
            const wxString wxName = ToWx(name);
            bitmaps.erase(wxName);
            wxMemoryFSHandler::RemoveFile(wxName);
        }
    }
};

RowImageStore& RowImages() {
    static RowImageStore store;
    return store;
}

// Size events of the list that arrive while a page is being shown are skipped: the page draws its
// rows after its own layout, at the width that layout gave the list. (A size event handled inside
// the layout would show the page again within itself and add its rows twice.)
bool listSizeBusy = false;

class ListSizeGuard {
public:
    ListSizeGuard() : was_(listSizeBusy) { listSizeBusy = true; }
    ~ListSizeGuard() { listSizeBusy = was_; }

private:
    bool was_;
};

// The drawn row as a bitmap, copied from its premultiplied pixels (cairo's own format on GTK 3, so no
// conversion and nothing to do when it is painted).
wxBitmap RowBitmap(PGImage& image) {
#ifdef __WXGTK3__
    wxBitmap bitmap(image.GetWidth(), image.GetHeight(), 32);
    cairo_t* cr = bitmap.CairoCreate();
    cairo_surface_t* surface = image.CreateCairoSurface();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return bitmap;
#else
    return wxBitmap(image.ToWxImage());
#endif
}

// Stores a row's PNG (or logs why there is none).
void StoreRowPng(const wxString& name, const std::vector<unsigned char>& png) {
    if (png.empty()) {
        AppDebugLog(PWideString(u"Could not store a list row image: ") + FromWx(name) + u"\n");
        return;
    }
    wxMemoryFSHandler::AddFileWithMimeType(name, png.data(), png.size(), wxS("image/png"));
}

// A fast compression level: rows are drawn and stored while the user waits for the page.
std::vector<unsigned char> EncodeRowPng(const PGImage& image) {
    std::vector<unsigned char> png;
    if (!PGEncodePng(image, 1, &png)) png.clear();
    return png;
}

// The PNGs of the rows drawn for one page: each is compressed on a thread of its own while the next
// rows are drawn (compressing takes longer than drawing), and all are stored, on this thread, when
// the page's rows are done. Only the image, the encoder and zlib are used off this thread.
class RowPngBatch {
public:
    RowPngBatch() = default;
    RowPngBatch(const RowPngBatch&) = delete;
    RowPngBatch& operator=(const RowPngBatch&) = delete;
    ~RowPngBatch() { Finish(); }

    void Start(const wxString& name, PGImage&& drawn) {
        auto image = std::make_shared<PGImage>(std::move(drawn));
        try {
            jobs_.push_back({name, std::async(std::launch::async, [image] { return EncodeRowPng(*image); })});
        } catch (const std::system_error&) { // no thread to be had: compress it here
            StoreRowPng(name, EncodeRowPng(*image));
        }
    }
    // Stores every PNG started, in the order the rows were drawn.
    void Finish() {
        for (Job& job : jobs_)
            StoreRowPng(job.name, job.png.get());
        jobs_.clear();
    }

private:
    struct Job {
        wxString name;
        std::future<std::vector<unsigned char>> png;
    };
    std::vector<Job> jobs_;
};

// The scale factor of the screen the rows are drawn for (GDK_SCALE): rows are drawn with that many
// pixels per logical one, so they are as sharp as the text beside them.
double rowScale = 1.0;

// A row drawn for another scale factor is another image.
PWideString ScaledRowImageName(const PWideString& rowText, int width, int height) {
    PWideString name = RowImageName(rowText, width, height);
    if (rowScale != 1.0)
        name += PWideString::FromFormat(u"@%d", static_cast<int>(std::lround(rowScale * 100)));
    return name;
}

// Draws the row, keeps its bitmap and stores it as a PNG: through the batch when there is one, else
// before returning.
void AddRowImage(const wxString& name, const PWideString& text, int width, int height, RowPngBatch* batch) {
    PGImage image;
    PGRenderButtonImage(static_cast<int>(std::lround(width * rowScale)),
                        static_cast<int>(std::lround(height * rowScale)), text, image, 0,
                        PGButtonStyleBlueGlass);
    if (!image.IsValid()) {
        AppDebugLog(PWideString(u"Could not render a list row image: ") + FromWx(name) + u"\n");
        return;
    }
    wxBitmap bitmap = RowBitmap(image);
    if (rowScale != 1.0) bitmap.SetScaleFactor(rowScale);
    RowImages().bitmaps[name] = bitmap;
    if (batch)
        batch->Start(name, std::move(image));
    else
        StoreRowPng(name, EncodeRowPng(image));
}

// The row's HTML, drawing its image first when the store has none of this name.
wxString RowHtml(const wxString& text, int width, RowPngBatch* batch) {
    const PWideString rowText = FromWx(text);
    width = std::clamp<int>(width, RowImageMinWidth, RowImageMaxSide);
    const int height = RowImageHeight(rowText);
    const PWideString name = ScaledRowImageName(rowText, width, height);
    const wxString wxName = ToWx(name);
    RowImageCache& cache = RowImages().names;
    if (!cache.Lookup(name)) {
        AddRowImage(wxName, rowText, width, height, batch);
        // The bitmap's pixels: the PNG beside it is far smaller.
        cache.Add(name, static_cast<size_t>(width * rowScale) * static_cast<size_t>(height * rowScale) * 4);
    }
    return wxS("<center><img src=\"memory:") + wxName + wxS("\"></center>");
}

// ---- The list's <img> cells --------------------------------------------------------------------
// wxHtmlListBox parses and lays out a row each time it measures it (on every append and size
// change) and again to draw it; its image tag handler decodes the PNG each time. The lists that use
// row bitmaps get a handler that makes a cell of the kept bitmap instead, and hands every other image
// (a name not in the store) to the toolkit's own handler.

std::unordered_set<const wxWindow*>& RowLists() {
    static std::unordered_set<const wxWindow*> lists;
    return lists;
}

// An image cell of a bitmap, placed as the toolkit's image cell places an image without attributes.
class RowBitmapCell : public wxHtmlCell {
public:
    RowBitmapCell(const wxBitmap& bitmap, double scale) : bitmap_(bitmap) {
        // Its logical size: a bitmap drawn for a scale factor above 1 has more pixels.
        m_Width = static_cast<int>(scale * bitmap.GetLogicalWidth());
        m_Height = static_cast<int>(scale * bitmap.GetLogicalHeight());
        m_Descent = 0;
        SetCanLiveOnPagebreak(false);
    }
    void Draw(wxDC& dc, int x, int y, int, int, wxHtmlRenderingInfo&) override {
        dc.DrawBitmap(bitmap_, x + m_PosX, y + m_PosY, true);
    }

private:
    wxBitmap bitmap_;
};

class RowImageTagHandler : public wxHtmlWinTagHandler {
public:
    explicit RowImageTagHandler(wxHtmlTagHandler* fallback) : fallback_(fallback) {}
    wxString GetSupportedTags() override { return wxS("IMG"); }
    bool HandleTag(const wxHtmlTag& tag) override {
        wxString src, name;
        if (tag.GetParamAsString(wxS("SRC"), &src) && src.StartsWith(wxS("memory:"), &name)) {
            const auto& bitmaps = RowImages().bitmaps;
            const auto it = bitmaps.find(name);
            if (it != bitmaps.end() && it->second.IsOk()) {
                wxHtmlCell* cell = new RowBitmapCell(it->second, m_WParser->GetPixelScale());
                m_WParser->ApplyStateToCell(cell);
                m_WParser->StopCollapsingSpaces();
                m_WParser->GetContainer()->InsertCell(cell);
                return false;
            }
        }
        return fallback_ ? fallback_->HandleTag(tag) : false;
    }

private:
    wxHtmlTagHandler* fallback_; // owned by the parser, like this handler
};

// The parser keeps its handlers in a protected table by tag name; a derived class may name it.
struct ParserHandlers : wxHtmlWinParser {
    static wxHtmlTagHandler* Find(wxHtmlParser& parser, const wxString& tag) {
        const wxHtmlTagHandlersHash& table = parser.*(&ParserHandlers::m_HandlersHash);
        const auto it = table.find(tag);
        return it == table.end() ? nullptr : it->second;
    }
};

// Called for every HTML parser the toolkit creates; adds the row handler to the parsers of the row
// lists only, after the toolkit's own handlers.
class RowImageTagsModule : public wxHtmlTagsModule {
public:
    void FillHandlersTable(wxHtmlWinParser* parser) override {
        wxHtmlWindowInterface* window = parser->GetWindowInterface();
        if (!window || !RowLists().count(window->GetHTMLWindow())) return;
        parser->AddTagHandler(new RowImageTagHandler(ParserHandlers::Find(*parser, wxS("IMG"))));
    }
};

// Makes the list's rows use the kept bitmaps. The list makes its parser when it first measures a row,
// so this comes before its first row.
void UseRowBitmaps(wxHtmlListBox* list) {
    if (!RowLists().insert(list).second) return;
    static RowImageTagsModule module;
    // Last in the parsers' module list, so the toolkit's image handler is there to fall back on.
    wxHtmlWinParser::RemoveModule(&module);
    wxHtmlWinParser::AddModule(&module);
    list->Bind(wxEVT_DESTROY, [list](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == list) RowLists().erase(list);
        event.Skip();
    });
}

NavigationState ReadState(const OrvaneFrame& frame) {
    NavigationState state;
    state.pageType = frame.m_pageType;
    state.profile = frame.m_profile;
    state.display = frame.m_display;
    state.page = frame.m_page;
    state.pageModified = frame.m_pageModified;
    state.alarm = frame.m_alarm;
    state.alarmModified = frame.m_alarmModified;
    state.calcPid = frame.m_calcPid;
    state.calcPidModified = frame.m_calcPidModified;
    return state;
}

void WriteState(OrvaneFrame& frame, const NavigationState& state) {
    frame.m_pageType = state.pageType;
    frame.m_profile = state.profile;
    frame.m_display = state.display;
    frame.m_page = state.page;
    frame.m_pageModified = state.pageModified;
    frame.m_alarm = state.alarm;
    frame.m_alarmModified = state.alarmModified;
    frame.m_calcPid = state.calcPid;
    frame.m_calcPidModified = state.calcPidModified;
}

// GTK lays a label out again whenever its text is set, also to the same text.
void SetLabelTextIfChanged(wxStaticText* label, const wxString& text) {
    if (label->GetLabelText() != text) label->SetLabelText(text);
}

void ShowHeader(wxStaticText* label, const PWideString& text) {
    if (text.IsEmpty()) {
        label->Hide();
        return;
    }
    SetLabelTextIfChanged(label, ToWx(text));
    label->Show();
}

// The width the rows of a list get now.
int CurrentRowWidth(wxSimpleHtmlListBox* list) {
    return RowImageWidth(list->GetClientSize().GetWidth(),
                         wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list));
}

// A colour of the theme for a style path (taken), in a state. Invalid where the theme gives none.
wxColour ThemeColour(GtkWidgetPath* path, GtkStateFlags state, const char* property) {
    GtkStyleContext* context = gtk_style_context_new();
    gtk_style_context_set_path(context, path);
    gtk_widget_path_unref(path);
    gtk_style_context_set_state(context, state);
    GdkRGBA* rgba = nullptr;
    gtk_style_context_get(context, state, property, &rgba, nullptr);
    g_object_unref(context);
    wxColour colour;
    if (rgba && rgba->alpha > 0)
        colour = wxColour(static_cast<unsigned char>(std::lround(rgba->red * 255)),
                          static_cast<unsigned char>(std::lround(rgba->green * 255)),
                          static_cast<unsigned char>(std::lround(rgba->blue * 255)),
                          static_cast<unsigned char>(std::lround(rgba->alpha * 255)));
    if (rgba) gdk_rgba_free(rgba);
    return colour;
}

GtkWidgetPath* WindowPath() {
    GtkWidgetPath* path = gtk_widget_path_new();
    gtk_widget_path_iter_set_object_name(path, gtk_widget_path_append_type(path, GTK_TYPE_WINDOW), "window");
    return path;
}

// A colour of the theme's list (a tree view) in a state: its background or its text colour.
wxColour ThemeListColour(GtkStateFlags state, const char* property) {
    GtkWidgetPath* path = WindowPath();
    const gint view = gtk_widget_path_append_type(path, GTK_TYPE_TREE_VIEW);
    gtk_widget_path_iter_set_object_name(path, view, "treeview");
    gtk_widget_path_iter_add_class(path, view, GTK_STYLE_CLASS_VIEW);
    return ThemeColour(path, state, property);
}

} // namespace

wxColour ThemeWindowBackground() {
    GtkWidgetPath* path = WindowPath();
    gtk_widget_path_iter_add_class(path, 0, GTK_STYLE_CLASS_BACKGROUND);
    const wxColour colour = ThemeColour(path, GTK_STATE_FLAG_NORMAL, GTK_STYLE_PROPERTY_BACKGROUND_COLOR);
    return colour.IsOk() ? colour : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
}

namespace {

RowColour ToRowColour(const wxColour& colour) {
    return RowColour{colour.Red(), colour.Green(), colour.Blue(), colour.Alpha()};
}

// The frame of the current row while the list has not the keyboard focus: the theme's selected
// row without the focus (GTK's backdrop state of a selected tree view row, else the focused one),
// made to stand out 3:1 from the list's background (row_look.h).
wxColour UnfocusedFrameColour(const wxColour& listBackground) {
    wxColour selection = ThemeListColour(GtkStateFlags(GTK_STATE_FLAG_SELECTED | GTK_STATE_FLAG_BACKDROP),
                                         GTK_STYLE_PROPERTY_BACKGROUND_COLOR);
    if (!selection.IsOk()) selection = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    wxColour text = ThemeListColour(GTK_STATE_FLAG_NORMAL, GTK_STYLE_PROPERTY_COLOR);
    if (!text.IsOk()) text = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    const RowColour frame =
        UnfocusedRowFrameColour(ToRowColour(selection), ToRowColour(text), ToRowColour(listBackground));
    return wxColour(frame.red, frame.green, frame.blue);
}

// The list whose rows were rendered last, and at which width.
const wxWindow* renderedList = nullptr;
int renderedWidth = 0;

// The page list: the toolkit's list of HTML rows, measuring each row of a kept bitmap once per
// markup and width. (The toolkit parses and lays out a row for every measure, about three times per
// row and page; a kept row's height depends on nothing but its markup and the list's width.)
//
// The list has one current row whenever it has rows: the selected one. It shows the focus, Enter
// and Space open it, and the move keys (arrows, Home, End, PageUp, PageDown) move from it and bring
// it wholly into view. A row opens on a click (press and release within the row as it lay at the
// press), Enter or Space: the list then sends wxEVT_LISTBOX_DCLICK with the row. Moving alone opens
// nothing. Rows act on a single click, so the second click of a double click acts on nothing (the
// first may already have opened another page under the pointer).
class PageListBox : public wxSimpleHtmlListBox {
public:
    PageListBox(wxWindow* parent, wxWindowID id)
        : wxSimpleHtmlListBox(parent, id, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxNO_BORDER,
                              wxDefaultValidator, "simpleHtmlListBox") {
        Bind(wxEVT_KEY_DOWN, &PageListBox::OnKeyDown, this);
        Bind(wxEVT_LEFT_DOWN, &PageListBox::OnLeftDown, this);
        Bind(wxEVT_LEFT_UP, &PageListBox::OnLeftUp, this);
        Bind(wxEVT_LEFT_DCLICK, &PageListBox::OnLeftDoubleClick, this);
        // Skipped on to the toolkit's list, which repaints the selected row on every focus change:
        // the current row's look follows the focus. GTK also moves the focus out of the list and back
        // when its window stops and starts taking the keys, so the look follows the activation too.
        Bind(wxEVT_SET_FOCUS, &PageListBox::OnFocus, this);
        Bind(wxEVT_KILL_FOCUS, &PageListBox::OnFocus, this);
        // The frame's colour changes with the theme only: worked out then, not on every paint.
        Bind(wxEVT_SYS_COLOUR_CHANGED, &PageListBox::OnSysColourChanged, this);
        if (GtkWidget* widget = static_cast<GtkWidget*>(GetHandle()))
            g_signal_connect(widget, "style-updated", G_CALLBACK(&PageListBox::OnStyleUpdated), this);
        UpdateUnfocusedFrame();
    }

    ~PageListBox() override {
        if (GtkWidget* widget = static_cast<GtkWidget*>(GetHandle()))
            g_signal_handlers_disconnect_by_data(widget, this);
    }

    // The frame must stand out from the background the rows are drawn on.
    bool SetBackgroundColour(const wxColour& colour) override {
        const bool changed = wxSimpleHtmlListBox::SetBackgroundColour(colour);
        UpdateUnfocusedFrame();
        return changed;
    }

    // Always in the window's Tab order. wx rebuilds GTK's Tab order (whenever a control is enabled)
    // from the controls that take keys at that moment, and a hidden list takes none: built while an
    // editor showed, the order lacked the list, so Tab and Shift+Tab on a list page skipped it and
    // went between Back and Disconnect. GTK itself passes over the list while it is hidden.
    bool AcceptsFocusFromKeyboard() const override { return true; }

protected:
    // The current row shows whether keys come to the list: the theme's selected row with the
    // toolkit's focus mark while they do, else only a frame in the theme's unfocused selection
    // colour (made to stand out from the list: UnfocusedFrameColour), so that a keyboard user sees
    // that Back or Disconnect has them. The row's own image (its text) is drawn over either
    // unchanged.
    void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override {
        if (!IsSelected(n)) return;
        if (KeysComeHere()) {
            wxRendererNative::Get().DrawItemSelectionRect(const_cast<PageListBox*>(this), dc, rect,
                                                          wxCONTROL_SELECTED | wxCONTROL_CURRENT |
                                                              wxCONTROL_FOCUSED);
            return;
        }
        const int width = UnfocusedFrameWidth;
        dc.SetPen(wxPen(unfocusedFrame_, width));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(wxRect(rect).Deflate(width / 2));
    }

    wxCoord OnMeasureItem(size_t n) const override {
        const wxString markup = GetString(n);
        wxString name;
        if (!markup.StartsWith(wxS("<center><img src=\"memory:"), &name) ||
            !name.EndsWith(wxS("\"></center>"), &name) || !RowImages().bitmaps.count(name))
            return wxSimpleHtmlListBox::OnMeasureItem(n);
        auto& heights = RowImages().heights;
        const wxString key = markup + wxString::Format(wxS("@%d"), GetClientSize().x);
        const auto it = heights.find(key);
        if (it != heights.end()) return it->second;
        const wxCoord height = wxSimpleHtmlListBox::OnMeasureItem(n);
        if (heights.size() >= RowHeightMemoCap) heights.clear();
        heights[key] = height;
        return height;
    }

private:
    enum : size_t { RowHeightMemoCap = 1024 };
    enum : int { UnfocusedFrameWidth = 2 };

    // The list is GTK's focus widget of a window that takes the keys now (not one behind another
    // window or a dialog).
    bool KeysComeHere() const {
        GtkWidget* widget = static_cast<GtkWidget*>(GetHandle());
        GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
        if (!top || !GTK_IS_WINDOW(top) || !gtk_window_is_active(GTK_WINDOW(top))) return false;
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
        return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
    }
    void UpdateUnfocusedFrame() {
        const wxColour colour = UnfocusedFrameColour(GetBackgroundColour());
        if (colour == unfocusedFrame_) return;
        unfocusedFrame_ = colour;
        RefreshCurrentRow();
    }
    void OnSysColourChanged(wxSysColourChangedEvent& event) {
        event.Skip();
        UpdateUnfocusedFrame();
    }
    // GTK restyles the list on any change of the theme (its name, its dark variant).
    static void OnStyleUpdated(GtkWidget*, gpointer list) {
        static_cast<PageListBox*>(list)->UpdateUnfocusedFrame();
    }
    void RefreshCurrentRow() {
        const int row = GetSelection();
        if (row != wxNOT_FOUND && static_cast<size_t>(row) < GetItemCount()) RefreshRow(row);
    }

    static bool IsActivationKey(int code) {
        return code == WXK_RETURN || code == WXK_NUMPAD_ENTER || code == WXK_SPACE ||
               code == WXK_NUMPAD_SPACE;
    }
    static bool IsMoveKey(int code, ListMove* move) {
        switch (code) {
            case WXK_UP:
            case WXK_NUMPAD_UP:
                *move = ListMove::Up;
                return true;
            case WXK_DOWN:
            case WXK_NUMPAD_DOWN:
                *move = ListMove::Down;
                return true;
            case WXK_HOME:
            case WXK_NUMPAD_HOME:
                *move = ListMove::Home;
                return true;
            case WXK_END:
            case WXK_NUMPAD_END:
                *move = ListMove::End;
                return true;
            case WXK_PAGEUP:
            case WXK_NUMPAD_PAGEUP:
                *move = ListMove::PageUp;
                return true;
            case WXK_PAGEDOWN:
            case WXK_NUMPAD_PAGEDOWN:
                *move = ListMove::PageDown;
                return true;
            default:
                return false;
        }
    }
    void Activate(int row) {
        if (row == wxNOT_FOUND || static_cast<size_t>(row) >= GetItemCount()) return;
        // The row that opens is the one the user sees pressed.
        ShowWholeRow(row);
        wxCommandEvent event(wxEVT_LISTBOX_DCLICK, GetId());
        event.SetEventObject(this);
        event.SetInt(row);
        HandleWindowEvent(event);
    }
    // Scrolls the row wholly into view (as far as the list's height allows). The list scrolls by
    // whole rows, so only the last row in view can be cut.
    void ShowWholeRow(int row) {
        if (row == wxNOT_FOUND || static_cast<size_t>(row) >= GetItemCount()) return;
        if (static_cast<size_t>(row) < GetVisibleRowsBegin()) {
            ScrollToRow(row);
            return;
        }
        for (size_t guard = GetItemCount(); guard > 0 && static_cast<size_t>(row) > GetVisibleRowsBegin();
             --guard) {
            const wxRect rect = GetItemRect(row);
            if (!rect.IsEmpty() && rect.GetBottom() < GetClientSize().y) break;
            if (!ScrollToRow(GetVisibleRowsBegin() + 1)) break;
        }
    }
    // The toolkit's own PageDown made the first row in view the current one: on a list that fits,
    // that is the top row, and on one that scrolls it stopped short of the last row.
    void MoveCurrentRow(ListMove move) {
        std::vector<int32_t> heights(GetItemCount());
        for (size_t i = 0; i < heights.size(); ++i)
            heights[i] = OnGetRowHeight(i);
        const int row = MoveListRow(move, GetSelection(), heights, GetClientSize().y);
        if (row == wxNOT_FOUND) return;
        if (row != GetSelection()) DoHandleItemClick(row, ItemClick_Kbd); // selects and reports it
        ShowWholeRow(row);
    }
    void OnKeyDown(wxKeyEvent& event) {
        ListMove move;
        if (IsMoveKey(event.GetKeyCode(), &move) && !event.AltDown() && !event.MetaDown()) {
            MoveCurrentRow(move);
            return;
        }
        if (!IsActivationKey(event.GetKeyCode()) || event.HasAnyModifiers()) {
            event.Skip();
            return;
        }
        // Held down, the key repeats: its repeats open nothing more.
        SpendGestures();
        Activate(GetSelection());
    }
    // A press selects the row under it and takes the focus, as the toolkit's handler does, but a row
    // the list's edge cuts stays where it is until the release: the toolkit scrolled it wholly into
    // view at once, so the release landed on another row and the click opened nothing.
    void OnLeftDown(wxMouseEvent& event) {
        previousDownMs_ = lastDownMs_;
        lastDownMs_ = static_cast<uint32_t>(event.GetTimestamp());
        const int row = VirtualHitTest(event.GetPosition().y);
        pressedRow_ = row;
        pressedRect_ = row == wxNOT_FOUND ? wxRect() : GetItemRect(row);
        selectionBeforePress_ = GetSelection();
        pressDown_ = true;
        secondClick_ = false;
        SetFocus();
        if (row == wxNOT_FOUND) return;
        const size_t top = GetVisibleRowsBegin();
        DoHandleItemClick(row, 0); // selects and reports it, scrolling it wholly into view
        if (GetVisibleRowsBegin() != top) ScrollToRow(top);
    }
    // A click is decided by the row under the press: the release must come within that row as it
    // lay then (a release on another row the pointer was dragged to opens nothing).
    void OnLeftUp(wxMouseEvent& event) {
        event.Skip();
        const int pressed = pressedRow_;
        const wxRect pressedRect = pressedRect_;
        const bool down = pressDown_;
        const bool second = secondClick_;
        pressedRow_ = wxNOT_FOUND;
        pressDown_ = false;
        secondClick_ = false;
        if (!down || second) return;
        if (pressed != wxNOT_FOUND && pressed == GetSelection() && pressedRect.Contains(event.GetPosition()))
            Activate(pressed);
        else
            ShowWholeRow(GetSelection()); // the press is over: the current row may come into view
    }
    // The second press of a double click (the toolkit may or may not send a plain press before it):
    // it neither opens nor selects. Not skipped: the toolkit's handler would send an activation of
    // its own.
    void OnLeftDoubleClick(wxMouseEvent& event) {
        // Its first press went elsewhere (the click that closed a menu): here it is a click of its own.
        const uint32_t now = static_cast<uint32_t>(event.GetTimestamp());
        const bool pressSeen = pressDown_ && lastDownMs_ == now; // the toolkit sent the plain press too
        const uint32_t before = pressSeen ? previousDownMs_ : lastDownMs_;
        const int doubleClickMs = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this);
        if (before == 0 || (doubleClickMs > 0 && now - before > static_cast<uint32_t>(doubleClickMs))) {
            if (!pressSeen) OnLeftDown(event);
            return;
        }
        if (pressDown_ && selectionBeforePress_ != wxNOT_FOUND && GetSelection() != selectionBeforePress_ &&
            static_cast<size_t>(selectionBeforePress_) < GetItemCount())
            SetSelection(selectionBeforePress_);
        pressedRow_ = wxNOT_FOUND;
        secondClick_ = true;
    }
    void OnFocus(wxFocusEvent& event) {
        event.Skip(); // the toolkit's list repaints the current row
        // The focused list always has its current row.
        if (event.GetEventType() == wxEVT_SET_FOCUS && GetSelection() == wxNOT_FOUND && GetItemCount() > 0)
            SetSelection(0);
    }

    wxColour unfocusedFrame_;
    int pressedRow_ = wxNOT_FOUND;
    wxRect pressedRect_;
    int selectionBeforePress_ = wxNOT_FOUND;
    bool pressDown_ = false;
    bool secondClick_ = false;
    uint32_t lastDownMs_ = 0, previousDownMs_ = 0; // the window system's times of the last two presses
};

} // namespace

wxSimpleHtmlListBox* CreatePageList(wxWindow* parent, int id) {
    PageListBox* list = new PageListBox(parent, id);
    UseRowBitmaps(list);
    ExposePageList(list);
    return list;
}

const RowImageCache& GetRowImageCache() {
    return RowImages().names;
}

bool HasRowBitmap(const wxString& name) {
    return RowImages().bitmaps.count(name) != 0;
}

size_t GetRowBitmapCount() {
    return RowImages().bitmaps.size();
}

void ClearRowImages() {
    RowImageStore& store = RowImages();
    store.Drop(store.names.Clear());
}

namespace {

void RedrawPaintedWindow(GdkFrameClock* clock, gpointer widget);

// A work-around whose cause is not proven: under a compositing manager (metacity), before the
// pointer had moved, the screen was seen not to show a new page's first paint. So the whole window
// is painted once more, in the frame after the one that paints the new page.
void RedrawAfterPaint(wxWindow* window) {
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    GdkFrameClock* clock =
        widget && gtk_widget_get_realized(widget) ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (!clock) return; // not shown yet: its first paint draws the page
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&RedrawPaintedWindow), widget);
    g_signal_connect_object(clock, "after-paint", G_CALLBACK(&RedrawPaintedWindow), widget, G_CONNECT_AFTER);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

void RedrawPaintedWindow(GdkFrameClock* clock, gpointer widget) {
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&RedrawPaintedWindow), widget);
    gtk_widget_queue_draw(static_cast<GtkWidget*>(widget));
}

} // namespace

void OrvaneFrame::ShowPage(PageType page) {
    if (m_closing) return;
    wxBusyCursor busy;
    // The same page shown again (a resize, a reload) keeps its current row; another starts on its
    // first.
    const PageType shownBefore = m_pageType;
    const int keptRow = page == shownBefore ? m_list->GetSelection() : wxNOT_FOUND;
    NavigationState state = ReadState(*this);
    const PageLayout layout = EnterPage(state, page);
    WriteState(*this, state);

    ListSizeGuard sizing;
    Freeze();
    m_list->Freeze();
    m_list->Clear();

    m_backButton->Show(layout.backShown);
    m_disconnectButton->Show(layout.disconnectShown);
    m_list->Show(layout.panel == PagePanel::List);
    m_pageSizer->Show(m_textEditorSizer, layout.panel == PagePanel::TextEditor);
    m_pageSizer->Show(m_simpleEditorSizer, layout.panel == PagePanel::SimpleEditor);
    m_pageSizer->Show(m_alarmEditorSizer, layout.panel == PagePanel::AlarmEditor);
    m_pageSizer->Show(m_calcPidEditorSizer, layout.panel == PagePanel::CalcPidEditor);
    // Showing the simple editor showed its line panels too: set them after it.
    m_simpleEditorSizer->Show(m_simpleLine1Sizer, layout.simpleLine1Shown, true);
    m_simpleEditorSizer->Show(m_simpleLine2Sizer, layout.simpleLine2Shown, true);
    ShowHeader(m_description, layout.description);
    ShowHeader(m_secondaryDescription, layout.secondaryDescription);

    switch (layout.panel) {
        case PagePanel::List:
            break;
        case PagePanel::TextEditor:
            m_pageText->ChangeValue(ToWx(layout.pageText));
            break;
        case PagePanel::SimpleEditor:
            LoadSimpleEditor();
            break;
        case PagePanel::AlarmEditor:
            LoadAlarmEditor();
            break;
        case PagePanel::CalcPidEditor:
            LoadCalcPidEditor();
            break;
    }
    UpdateNavigationTitle();
    // The content panel's own sizer only runs when the panel's size changes: lay it out too, or
    // shown and hidden editors do not move. Its virtual size first: laid out into the last page's
    // smaller one, an editor's stretching controls get negative heights (GTK warnings).
    Layout();
    m_contentPanel->FitInside();
    m_contentPanel->Layout();

    // The rows come after the layout, so they are drawn at the width the list has now (also on the
    // first page, shown before the window is). They go in with one append: the list measures every
    // row on each append and each size change.
    std::vector<PWideString> onScreen;
    std::vector<wxString> rowTexts; // what screen readers read of the rows
    if (layout.panel == PagePanel::List) {
        rowScale = std::max(1.0, GetContentScaleFactor());
        const int width = CurrentRowWidth(m_list);
        wxArrayString items;
        std::vector<void*> values;
        RowPngBatch pngs;
        for (const NavigationRow& row : layout.rows) {
            const PWideString text = ListRowText(row.title, row.description);
            onScreen.push_back(ScaledRowImageName(text, width, RowImageHeight(text)));
            rowTexts.push_back(ToWx(text));
            items.Add(RowHtml(ToWx(text), width, &pngs));
            values.push_back(reinterpret_cast<void*>(static_cast<intptr_t>(row.value)));
        }
        // The list draws from the bitmaps, so it takes the rows while the last PNGs are compressed.
        if (!items.empty()) {
            m_list->Append(items, values.data());
            m_list->SetSelection(keptRow >= 0 && static_cast<size_t>(keptRow) < items.size() ? keptRow : 0);
        }
        pngs.Finish();
        renderedList = m_list;
        renderedWidth = width;
    }
    SetPageListRows(m_list, ToWx(layout.description), rowTexts);
    RowImageStore& store = RowImages();
    store.Drop(store.names.Trim(onScreen));

    m_list->Thaw();
    m_list->Refresh(true);
    Thaw();
    Refresh(true);
    RedrawAfterPaint(this);

    // A page shown anew starts on its first control; the same page shown again keeps its focus.
    if (page != shownBefore) m_focusToFirst = true;
    if (page != shownBefore) SpendGestures(); // a key held down over the change reaches nothing in it
    PlaceFocus();
}

void OrvaneFrame::EndPageDialogs() {
    // The not-connected page shows nothing of a device, so a connection change takes nothing from
    // it: a connect (or a failed one) is what its row asked for, and that action goes on and may
    // still ask. Only a page that goes with the connection ends what its actions ask.
    if (m_pageType == PageType::NotConnected) return;
    // The close question among them: the close goes on once it has returned (see OnClosing).
    if (m_askingToClose) m_closeQuestionEnded = true;
    if (m_pageDialogs) m_pageDialogs->EndAll();
}

wxEvtHandler* OrvaneFrame::PageActionHandler(const wxEvent& event) const {
    // The activation timer's event goes to its owner, the frame.
    if (event.GetEventType() == wxEVT_TIMER) {
        const wxTimerEvent* timer = dynamic_cast<const wxTimerEvent*>(&event);
        return timer && &timer->GetTimer() == &m_activationTimer ? m_activationTimer.GetOwner() : nullptr;
    }
    // The page's controls are the content panel's, at any depth; a command from elsewhere (a menu)
    // or from another window (a dialog's controls) is not the page's. A control sends its commands
    // to its own handler first.
    if (!event.IsCommandEvent() || !m_contentPanel) return nullptr;
    wxWindow* control = dynamic_cast<wxWindow*>(event.GetEventObject());
    for (const wxWindow* window = control; window; window = window->GetParent()) {
        if (window == m_contentPanel) return control->GetEventHandler();
        if (window->IsTopLevel()) return nullptr;
    }
    return nullptr;
}

void OrvaneFrame::UpdateNavigationTitle() {
    SetLabelTextIfChanged(m_navigationTitle, ToWx(BuildNavigationTitle(ReadState(*this))));
}

void OrvaneFrame::AddListItem(const wxString& title, const wxString& description, int value) {
    const PWideString text = ListRowText(FromWx(title), FromWx(description));
    const wxString html = RenderListItemHtml(ToWx(text), CurrentRowWidth(m_list));
    m_list->Append(html, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
    AppendPageListRow(m_list, ToWx(text));
}

wxString OrvaneFrame::RenderListItemHtml(const wxString& text, int width) {
    rowScale = std::max(1.0, GetContentScaleFactor());
    return RowHtml(text, width, nullptr);
}

bool OrvaneFrame::HasUnsavedChanges() const {
    return HasUnsavedEditorChanges(ReadState(*this));
}

void OrvaneFrame::OnListActivated(wxCommandEvent& event) {
    // One press, one action: nothing while a wait runs (input queued before it still arrives) or
    // while an earlier activation is still to be carried out.
    if (m_closing || IsWaiting() || m_activationQueued) return;
    const int row = event.GetInt();
    if (row < 0 || static_cast<unsigned>(row) >= m_list->GetItemCount()) return;
    const int value = static_cast<int>(reinterpret_cast<intptr_t>(m_list->GetClientData(row)));
    m_activationQueued = true;
    m_activationPage = m_pageType;
    m_activationValue = value;
    m_activationCause = CurrentGesture();
    // Later, outside the key or mouse handling that reported it: a connect waits for the device,
    // and the list must not go on handling that key in a page the wait has replaced. From a timer
    // rather than idle time: the toolkit then lays out the page shown before the next idle pass
    // updates its controls (GTK crashes enabling a text view it has not laid out yet).
    m_activationTimer.StartOnce(1);
}

void OrvaneFrame::OnActivationTimer(wxTimerEvent&) {
    if (!m_activationQueued) return;
    // The row opens for the key or click that asked: a double click's next press reaches nothing
    // of what it opened.
    const ActingFor acting(m_activationCause);
    OpenListRow(m_activationPage, m_activationValue);
}

void OrvaneFrame::OpenListRow(PageType page, int value) {
    m_activationQueued = false;
    if (m_closing || IsWaiting() || page != m_pageType) return;
    wxBusyCursor busy;
    // Let the user see the row pressed before the page changes. The row stays the current one: a
    // row that opens no page (a failed connect, a dialog) is where Enter acts again.
    m_list->Update();
    PSleep(100);

    switch (m_pageType) {
        case PageType::NotConnected:
            ConnectToDevice(value);
            break;
        case PageType::Profiles:
            SelectProfile(value);
            break;
        case PageType::Features:
            SelectFeature(value);
            break;
        case PageType::Pages:
            SelectPage(value);
            break;
        case PageType::EditMode:
            SelectEditMode(value);
            break;
        case PageType::Alarms:
            SelectAlarm(value);
            break;
        case PageType::CalcPids:
            SelectCalcPid(value);
            break;
        default:
            break;
    }
}

void OrvaneFrame::OnBack(wxCommandEvent&) {
    ShowPage(NavigateBack(ReadState(*this)).page);
}

void OrvaneFrame::OnListSize(wxSizeEvent& event) {
    event.Skip();
    if (listSizeBusy || m_closing) return;
    if (!m_list || !m_list->IsShown()) return;
    // GTK sends size events late and again when a scroll bar comes or goes: render once per width.
    if (renderedList == m_list && renderedWidth == CurrentRowWidth(m_list)) return;
    {
        ListSizeGuard sizing;
        ShowPage(m_pageType);
        m_list->Refresh(true);
    }
}

namespace {

// A selection handler of the model, then what it asks for.
void Select(OrvaneFrame& frame, NavigationStep (*handler)(NavigationState&, int32_t), int value) {
    NavigationState state = ReadState(frame);
    const NavigationStep step = handler(state, value);
    WriteState(frame, state);
    switch (step.action) {
        case NavigationAction::ShowPage:
            frame.ShowPage(step.page);
            break;
        case NavigationAction::ImportData:
            frame.ImportData();
            break;
        case NavigationAction::ExportData:
            frame.ExportData();
            break;
        case NavigationAction::Connect: // the connect row has its own handler
        case NavigationAction::None:
            break;
    }
}

} // namespace

void OrvaneFrame::SelectProfile(int value) {
    Select(*this, &::SelectProfile, value);
}

void OrvaneFrame::SelectFeature(int value) {
    Select(*this, &::SelectFeature, value);
}

void OrvaneFrame::SelectPage(int value) {
    Select(*this, &::SelectPage, value);
}

void OrvaneFrame::SelectEditMode(int value) {
    Select(*this, &::SelectEditMode, value);
}

void OrvaneFrame::SelectAlarm(int value) {
    Select(*this, &::SelectAlarm, value);
}

void OrvaneFrame::SelectCalcPid(int value) {
    Select(*this, &::SelectCalcPid, value);
}

void OrvaneFrame::ConnectToDevice(int value) {
    if (SelectConnect(value).action != NavigationAction::Connect) return;
    if (IsWorkerTaskPending(WorkerTaskConnectToDevice, PRunLoopPendingAll)) {
        wxMessageBox(_("A connection is already in progress!"), _("Error"), wxOK | wxCENTRE | wxICON_ERROR,
                     this);
        return;
    }
    if (!PostUserWorkerTask(WorkerTaskConnectToDevice, PVariantArray())) {
        AppDebugLog(u"Connect: the device worker is not running\n");
        return;
    }
    // The connection change that the connect posts shows the next page while this waits.
    WaitForWorkerTask(WorkerTaskConnectToDevice);
}
