// The page list's accessible: a GtkWidgetAccessible (so the toolkit still gives it its place, extents,
// focus and showing states) with role list, one light child per row, and the current row as its
// selection. GTK 3 gives a widget instance no accessible of its own choosing, so the list's client
// widget class gets a get_accessible that answers ours for the widgets that have one and the class's
// own for every other.
#include "app/gui/page_list_accessible.h"

#include <string>

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <wx/vlbox.h>

namespace {

// State of one list accessible, kept behind a pointer made in orvane_page_list_init and deleted in
// finalize. rows and texts run in step: rows[i] is the row named texts[i] and carries index i.
struct ListData {
    wxVListBox* box = nullptr; // null once the wx list is gone
    std::string name;          // UTF-8
    std::vector<wxString> texts;
    // Each entry holds the reference g_object_new gave; DropRows and finalize release it after
    // detaching the row.
    std::vector<AtkObject*> rows; // owned
    // What was last told to screen readers: the current row and whether it had the focus.
    int announced = -1;
    // DropRows resets both to -1 and false, so the next Announce reports the current row afresh on
    // new row objects.
    bool announcedFocus = false;
};

// The parent struct must stay first so the GTK and ATK casts work; data is a plain pointer because
// the instance memory is zero-filled, not constructed.
struct OrvanePageList {
    GtkWidgetAccessible parent;
    ListData* data;
};

struct OrvanePageListClass {
    GtkWidgetAccessibleClass parent_class;
};

// A row has no widget of its own; index is its fixed position, set once by NewRow.
struct OrvanePageListRow {
    AtkObject parent;
    OrvanePageList* list; // not owned: the list owns its rows; null once it dropped this one
    int index;
};

struct OrvanePageListRowClass {
    AtkObjectClass parent_class;
};

// Declared ahead because the type definitions below name them.
void orvane_page_list_selection_init(AtkSelectionIface* iface);
void orvane_page_list_row_component_init(AtkComponentIface* iface);

// Each macro defines the get_type function and a parent_class pointer, and expects the _init and
// _class_init functions defined below.
G_DEFINE_TYPE_WITH_CODE(OrvanePageList, orvane_page_list, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, orvane_page_list_selection_init))
G_DEFINE_TYPE_WITH_CODE(OrvanePageListRow, orvane_page_list_row, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, orvane_page_list_row_component_init))

OrvanePageList* AsList(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, orvane_page_list_get_type(), OrvanePageList);
}

OrvanePageListRow* AsRow(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, orvane_page_list_row_get_type(), OrvanePageListRow);
}

// The wx list while both it and its widget are there.
wxVListBox* Box(OrvanePageList* list) {
    // OnWidgetDestroyed clears the accessible's widget, so after destruction this gives null even
    // while data->box is still set.
    return list->data && gtk_accessible_get_widget(GTK_ACCESSIBLE(list)) ? list->data->box : nullptr;
}

int RowCount(OrvanePageList* list) {
    return list->data ? static_cast<int>(list->data->rows.size()) : 0;
}

int CurrentRow(OrvanePageList* list) {
    wxVListBox* box = Box(list);
    const int row = box ? box->GetSelection() : wxNOT_FOUND;
    // A wx selection past the known rows counts as none: with 3 rows and selection 4 the result is
    // -1, so rows is never indexed out of range.
    return row >= 0 && row < RowCount(list) ? row : -1;
}

bool ListHasFocus(OrvanePageList* list) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(list));
    return widget && gtk_widget_has_focus(widget);
}

// Tells screen readers what changed of the current row since they were last told: its selected and
// focused states, and the list's active descendant (the row Orca reads).
void Announce(OrvanePageList* list) {
    // Compares the current row and focus with what was last announced and emits only the
    // differences. Example: row 2 focused before, row 3 focused now: row 2 gets selected and
    // focused false; row 3 gets selected true with selection-changed, then focused true with
    // active-descendant-changed. The same row losing focus gets only focused false.
    ListData* data = list->data;
    if (!data) return;
    const int current = CurrentRow(list);
    const bool focus = ListHasFocus(list);
    const int before = data->announced;
    const bool focusBefore = data->announcedFocus;
    // Stored before the early return, so every call compares against the latest state.
    data->announced = current;
    data->announcedFocus = focus;
    if (current == before && focus == focusBefore) return;
    // The bound check keeps a stale index from reading outside rows.
    if (before >= 0 && before != current && before < RowCount(list)) {
        AtkObject* old = data->rows[before];
        atk_object_notify_state_change(old, ATK_STATE_SELECTED, FALSE);
        if (focusBefore) atk_object_notify_state_change(old, ATK_STATE_FOCUSED, FALSE);
    }
    // With no current row, clearing the old row's states is all there is to say.
    if (current < 0) return;
    AtkObject* row = data->rows[current];
    if (current != before) {
        atk_object_notify_state_change(row, ATK_STATE_SELECTED, TRUE);
        g_signal_emit_by_name(list, "selection-changed");
    }
    if (focus && (current != before || !focusBefore)) {
        atk_object_notify_state_change(row, ATK_STATE_FOCUSED, TRUE);
        g_signal_emit_by_name(list, "active-descendant-changed", row);
    } else if (!focus && focusBefore && current == before) {
        atk_object_notify_state_change(row, ATK_STATE_FOCUSED, FALSE);
    }
}

// Removes from the last row to the first, so the index in each children-changed::remove is still
// the row's position when sent. Detaching makes a row a reader still holds report no parent, index
// -1 and defunct; the unref drops only the list's reference. Expects data to be non-null.
void DropRows(OrvanePageList* list) {
    ListData* data = list->data;
    for (int i = static_cast<int>(data->rows.size()) - 1; i >= 0; --i) {
        AtkObject* row = data->rows[i];
        g_signal_emit_by_name(list, "children-changed::remove", i, row);
        AsRow(row)->list = nullptr;
        g_object_unref(row);
    }
    data->rows.clear();
    data->texts.clear();
    data->announced = -1;
    data->announcedFocus = false;
}

// ---- The list ----------------------------------------------------------------------------------

void orvane_page_list_init(OrvanePageList* list) {
    // Each instance gets its own ListData; box stays null until ExposePageList sets it.
    list->data = new ListData;
}

// Unlike DropRows it emits no removal signals, as the list itself is going; rows are detached
// before their reference is dropped, and the parent finalize runs last.
void orvane_page_list_finalize(GObject* object) {
    OrvanePageList* list = AsList(object);
    for (AtkObject* row : list->data->rows) {
        AsRow(row)->list = nullptr;
        g_object_unref(row);
    }
    delete list->data;
    list->data = nullptr;
    G_OBJECT_CLASS(orvane_page_list_parent_class)->finalize(object);
}

const gchar* orvane_page_list_get_name(AtkObject* object) {
    OrvanePageList* list = AsList(object);
    // An empty name is answered as null, meaning no name.
    return list->data && !list->data->name.empty() ? list->data->name.c_str() : nullptr;
}

AtkRole orvane_page_list_get_role(AtkObject*) {
    return ATK_ROLE_LIST;
}

gint orvane_page_list_get_n_children(AtkObject* object) {
    return RowCount(AsList(object));
}

AtkObject* orvane_page_list_ref_child(AtkObject* object, gint index) {
    OrvanePageList* list = AsList(object);
    if (index < 0 || index >= RowCount(list)) return nullptr;
    // Returns a new reference that the caller releases.
    return ATK_OBJECT(g_object_ref(list->data->rows[index]));
}

AtkStateSet* orvane_page_list_ref_state_set(AtkObject* object) {
    // The parent's set carries the states the toolkit derives from the widget.
    AtkStateSet* states = ATK_OBJECT_CLASS(orvane_page_list_parent_class)->ref_state_set(object);
    // Its rows are no widgets: they come and go with the page, and the list says which is current.
    atk_state_set_add_state(states, ATK_STATE_MANAGES_DESCENDANTS);
    return states;
}

void orvane_page_list_class_init(OrvanePageListClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = orvane_page_list_finalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = orvane_page_list_get_name;
    atk->get_role = orvane_page_list_get_role;
    atk->get_n_children = orvane_page_list_get_n_children;
    atk->ref_child = orvane_page_list_ref_child;
    atk->ref_state_set = orvane_page_list_ref_state_set;
}

// Single selection: selecting a row moves the wx list's selection to it, and Announce runs here
// rather than waiting for a list event. Fails for an out-of-range index or a gone list.
gboolean orvane_page_list_add_selection(AtkSelection* selection, gint index) {
    OrvanePageList* list = AsList(selection);
    wxVListBox* box = Box(list);
    if (!box || index < 0 || index >= RowCount(list)) return FALSE;
    box->SetSelection(index);
    Announce(list);
    return TRUE;
}

AtkObject* orvane_page_list_ref_selection(AtkSelection* selection, gint index) {
    OrvanePageList* list = AsList(selection);
    const int current = CurrentRow(list);
    // At most one row is selected, so only index 0 can name it; the result is a new reference.
    return index == 0 && current >= 0 ? ATK_OBJECT(g_object_ref(list->data->rows[current])) : nullptr;
}

gint orvane_page_list_get_selection_count(AtkSelection* selection) {
    return CurrentRow(AsList(selection)) >= 0 ? 1 : 0;
}

gboolean orvane_page_list_is_child_selected(AtkSelection* selection, gint index) {
    const int current = CurrentRow(AsList(selection));
    return current >= 0 && index == current;
}

void orvane_page_list_selection_init(AtkSelectionIface* iface) {
    iface->add_selection = orvane_page_list_add_selection;
    iface->ref_selection = orvane_page_list_ref_selection;
    iface->get_selection_count = orvane_page_list_get_selection_count;
    iface->is_child_selected = orvane_page_list_is_child_selected;
}

// ---- A row -------------------------------------------------------------------------------------

void orvane_page_list_row_init(OrvanePageListRow* row) {
    // Unattached until NewRow sets both fields.
    row->list = nullptr;
    row->index = -1;
}

AtkObject* orvane_page_list_row_get_parent(AtkObject* object) {
    OrvanePageListRow* row = AsRow(object);
    // A detached row answers no parent, matching its index of -1 below.
    return row->list ? ATK_OBJECT(row->list) : nullptr;
}

gint orvane_page_list_row_get_index_in_parent(AtkObject* object) {
    OrvanePageListRow* row = AsRow(object);
    return row->list ? row->index : -1;
}

AtkStateSet* orvane_page_list_row_ref_state_set(AtkObject* object) {
    // The caller owns the returned set.
    AtkStateSet* states = atk_state_set_new();
    OrvanePageListRow* row = AsRow(object);
    wxVListBox* box = row->list ? Box(row->list) : nullptr;
    // Detached rows, or rows of a destroyed list, report only defunct.
    if (!box) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    const AtkStateType always[] = {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_SELECTABLE,
                                   ATK_STATE_FOCUSABLE, ATK_STATE_VISIBLE};
    // The ATK call takes a non-const array, hence the cast.
    atk_state_set_add_states(states, const_cast<AtkStateType*>(always), G_N_ELEMENTS(always));
    // GetItemRect is empty for a row scrolled out of view.
    if (box->IsShownOnScreen() && !box->GetItemRect(row->index).IsEmpty())
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    // Selected and focused mirror what Announce reports for the same row.
    if (CurrentRow(row->list) == row->index) {
        atk_state_set_add_state(states, ATK_STATE_SELECTED);
        if (ListHasFocus(row->list)) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    }
    return states;
}

void orvane_page_list_row_class_init(OrvanePageListRowClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_parent = orvane_page_list_row_get_parent;
    atk->get_index_in_parent = orvane_page_list_row_get_index_in_parent;
    atk->ref_state_set = orvane_page_list_row_ref_state_set;
}

// Where the row is drawn: its place in the list's client area, from the list's own extents.
void orvane_page_list_row_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                                      AtkCoordType coords) {
    // All four stay zero for a row that is not drawn or has no list.
    gint left = 0, top = 0, w = 0, h = 0;
    OrvanePageListRow* row = AsRow(component);
    wxVListBox* box = row->list ? Box(row->list) : nullptr;
    const wxRect rect = box ? box->GetItemRect(row->index) : wxRect();
    if (!rect.IsEmpty()) {
        gint listWidth = 0, listHeight = 0;
        // The item rect is relative to the list's client area; adding the list's own extents in
        // the asked coordinate type places it. Example: list at (100, 200) and item rect (0, 70,
        // 300, 70) give (100, 270, 300, 70).
        atk_component_get_extents(ATK_COMPONENT(row->list), &left, &top, &listWidth, &listHeight, coords);
        left += rect.x;
        top += rect.y;
        w = rect.width;
        h = rect.height;
    }
    // Each out-parameter may be null.
    if (x) *x = left;
    if (y) *y = top;
    if (width) *width = w;
    if (height) *height = h;
}

void orvane_page_list_row_component_init(AtkComponentIface* iface) {
    iface->get_extents = orvane_page_list_row_get_extents;
}

AtkObject* NewRow(OrvanePageList* list, int index, const wxString& text) {
    // The single reference from g_object_new is the one the list keeps in rows. Role and name are
    // fixed here, so a changed text needs a new row.
    AtkObject* row = ATK_OBJECT(g_object_new(orvane_page_list_row_get_type(), nullptr));
    AsRow(row)->list = list;
    AsRow(row)->index = index;
    atk_object_set_role(row, ATK_ROLE_LIST_ITEM);
    atk_object_set_name(row, text.utf8_str());
    return row;
}

// ---- The hook ----------------------------------------------------------------------------------

GQuark AccessibleQuark() {
    // Key of the widget data holding its list accessible.
    static const GQuark quark = g_quark_from_static_string("orvane-page-list-accessible");
    return quark;
}

GQuark ClassGetterQuark() {
    // Key of the data on a widget type holding that type's own get_accessible, saved before it was
    // replaced.
    static const GQuark quark = g_quark_from_static_string("orvane-page-list-class-get-accessible");
    return quark;
}

using AccessibleGetter = AtkObject* (*)(GtkWidget*);

AtkObject* GetAccessible(GtkWidget* widget) {
    // Widgets given a list accessible answer it; every other widget of the hooked class goes on to
    // the saved getter.
    if (gpointer ours = g_object_get_qdata(G_OBJECT(widget), AccessibleQuark())) return ATK_OBJECT(ours);
    // A class derived from the one hooked copied the hook: the nearest class's own getter answers.
    for (GType type = G_TYPE_FROM_INSTANCE(widget); type; type = g_type_parent(type)) {
        if (gpointer getter = g_type_get_qdata(type, ClassGetterQuark()))
            return reinterpret_cast<AccessibleGetter>(getter)(widget);
    }
    return nullptr;
}

OrvanePageList* ListOf(wxVListBox* box) {
    // Found through the client widget's data; after OnWidgetDestroyed cleared it this answers
    // null, and callers do nothing.
    GtkWidget* widget = box ? box->GetConnectWidget() : nullptr;
    gpointer ours = widget ? g_object_get_qdata(G_OBJECT(widget), AccessibleQuark()) : nullptr;
    return ours ? AsList(ours) : nullptr;
}

void OnWidgetDestroyed(GtkWidget* widget, gpointer) {
    // The widget is detached before the data is cleared, since clearing runs g_object_unref and
    // may finalize the accessible.
    if (gpointer ours = g_object_get_qdata(G_OBJECT(widget), AccessibleQuark()))
        gtk_accessible_set_widget(GTK_ACCESSIBLE(ours), nullptr); // it holds no reference to the widget
    g_object_set_qdata(G_OBJECT(widget), AccessibleQuark(), nullptr);
}

void AnnounceLater(wxVListBox* box) {
    // After the list's own handlers of the same event (the focused list takes its first row).
    box->CallAfter([box] {
        // ListOf is asked again because the widget may be gone by the time this runs.
        if (OrvanePageList* list = ListOf(box)) Announce(list);
    });
}

} // namespace

void SetAccessibleName(wxWindow* window, const wxString& name) {
    // Without a native handle nothing is named.
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (AtkObject* accessible = widget ? gtk_widget_get_accessible(widget) : nullptr)
        atk_object_set_name(accessible, name.utf8_str());
}

void ExposePageList(wxVListBox* box) {
    GtkWidget* widget = box->GetConnectWidget();
    // A widget that already has its list accessible is left alone, so a second call changes
    // nothing.
    if (!widget || g_object_get_qdata(G_OBJECT(widget), AccessibleQuark())) return;
    GtkWidgetClass* klass = GTK_WIDGET_GET_CLASS(widget);
    const GType type = G_TYPE_FROM_CLASS(klass);
    // Saving only when the getter is not yet ours keeps GetAccessible from being stored as the
    // class's own getter, which would make it call itself forever. The hook is per class, so every
    // widget of that class goes through GetAccessible from here on.
    if (klass->get_accessible != &GetAccessible) {
        g_type_set_qdata(type, ClassGetterQuark(), reinterpret_cast<gpointer>(klass->get_accessible));
        klass->get_accessible = &GetAccessible;
    }
    AtkObject* accessible = ATK_OBJECT(g_object_new(orvane_page_list_get_type(), "widget", widget, nullptr));
    atk_object_initialize(accessible, widget);
    AsList(accessible)->data->box = box;
    // The widget's data takes over the creation reference, released when the data is cleared or
    // the widget is finalized.
    g_object_set_qdata_full(G_OBJECT(widget), AccessibleQuark(), accessible, g_object_unref);
    g_signal_connect(widget, "destroy", G_CALLBACK(&OnWidgetDestroyed), nullptr);

    box->Bind(wxEVT_LISTBOX, [box](wxCommandEvent& event) {
        // Skip lets the list's own handlers still see the event.
        event.Skip();
        if (OrvanePageList* list = ListOf(box)) Announce(list);
    });
    box->Bind(wxEVT_SET_FOCUS, [box](wxFocusEvent& event) {
        // Deferred: the focus change may still move the current row.
        event.Skip();
        AnnounceLater(box);
    });
    box->Bind(wxEVT_KILL_FOCUS, [box](wxFocusEvent& event) {
        event.Skip();
        AnnounceLater(box);
    });
    // The second press of a double click puts the current row back.
    box->Bind(wxEVT_LEFT_DCLICK, [box](wxMouseEvent& event) {
        event.Skip();
        AnnounceLater(box);
    });
    box->Bind(wxEVT_DESTROY, [box](wxWindowDestroyEvent& event) {
        event.Skip();
        // Only the list's own destruction drops its rows.
        if (event.GetEventObject() != box) return;
        if (OrvanePageList* list = ListOf(box)) {
            DropRows(list);
            // With box null, Box answers null, so rows and selection report a gone list.
            list->data->box = nullptr;
        }
    });
}

void SetPageListRows(wxVListBox* box, const wxString& name, const std::vector<wxString>& rows) {
    OrvanePageList* list = ListOf(box);
    if (!list) return;
    ListData* data = list->data;
    // Equal texts keep the existing row objects; any difference rebuilds them all, announcing each
    // added row with its index.
    if (rows != data->texts) {
        DropRows(list);
        data->texts = rows;
        for (size_t i = 0; i < rows.size(); ++i) {
            data->rows.push_back(NewRow(list, static_cast<int>(i), rows[i]));
            g_signal_emit_by_name(list, "children-changed::add", static_cast<guint>(i), data->rows.back());
        }
    }
    const std::string utf8(name.utf8_str());
    if (utf8 != data->name) {
        data->name = utf8;
        // Tells listeners the list's name changed.
        g_object_notify(G_OBJECT(list), "accessible-name");
    }
    // New rows can bring a selection into range: with selection 2 and no rows CurrentRow is -1;
    // after three rows it is 2 and Announce reports it.
    Announce(list);
}

void AppendPageListRow(wxVListBox* box, const wxString& row) {
    OrvanePageList* list = ListOf(box);
    if (!list) return;
    ListData* data = list->data;
    // texts grows with rows, so a later SetPageListRows with the same texts keeps these rows.
    data->texts.push_back(row);
    // The new row's index is the old row count.
    data->rows.push_back(NewRow(list, static_cast<int>(data->rows.size()), row));
    g_signal_emit_by_name(list, "children-changed::add", static_cast<guint>(data->rows.size() - 1),
                          data->rows.back());
    Announce(list);
}
