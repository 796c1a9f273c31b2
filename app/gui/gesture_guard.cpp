// The guard sits below the toolkit's widgets, so that it sees every event the process handles,
// also those of GTK's own dialogs (message boxes, file choosers) and popups that no wx event filter
// is asked about, and in wx's and GTK's modal loops alike: keys through a GTK key snooper, the
// pointer's buttons where the window system lets the guard see them first (its own file each). The
// decisions are GestureRules'.
#include "app/gui/gesture_guard.h"

#include <vector>

#include <gtk/gtk.h>
#include <wx/evtloop.h>

#include "app/gui/gesture_guard_window_system.h"

namespace gesture_guard {

GestureRules& Rules() {
    static GestureRules rules;
    return rules;
}

namespace {

// scale: the window system's pixels to one of GTK's units in the events' coordinates.
void UpdateDoubleClickLimits(gint scale) {
    gint time = 400, distance = 5;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
                     nullptr);
    GestureRules::Limits limits = Rules().GetLimits();
    limits.doubleClickMs = static_cast<uint32_t>(time);
    limits.doubleClickDistance = distance * (scale > 0 ? scale : 1);
    Rules().SetLimits(limits);
}

} // namespace

bool ButtonPressed(int button, uint32_t time, double x, double y, gint scale) {
    UpdateDoubleClickLimits(scale);
    return Rules().ButtonPressed(button, time, static_cast<int>(x), static_cast<int>(y));
}

bool ButtonReleased(int button) {
    return Rules().ButtonReleased(button);
}

} // namespace gesture_guard

namespace {

using namespace gesture_guard;
using Input = GestureRules::Input;
using Repeat = GestureRules::Repeat;

// An event as GTK handles it, to tell one from another: what kind, when, which key or button.
struct EventId {
    int type = -1; // none handled
    uint32_t time = 0;
    uint32_t code = 0;
    bool operator==(const EventId& other) const {
        return type == other.type && time == other.time && code == other.code;
    }
};

EventId HandledNow(Input* input) {
    *input = Input{};
    GdkEvent* current = gtk_get_current_event();
    if (!current) return EventId{};
    EventId id{static_cast<int>(current->type), gdk_event_get_time(current), 0};
    switch (current->type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
            id.code = current->key.hardware_keycode;
            *input = Input::Key(current->key.hardware_keycode, id.time);
            break;
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
            id.code = current->button.button;
            *input = Input::Click(static_cast<int>(current->button.button), id.time);
            break;
        default:
            break;
    }
    gdk_event_free(current);
    return id;
}

// The inputs that code running later acts for, innermost last, each with the event GTK was handling
// as it began: an event handled since then came from a nested loop and leads its own acts.
struct Acting {
    Input cause;
    EventId base;
};
std::vector<Acting> acting;

// The window a key goes to: the one holding the grab (a modal dialog, GTK's own included, or a
// popup), whichever window has the window system's focus.
GtkWindow* KeyWindow(GtkWidget* grabWidget, const GdkEventKey* event) {
    GtkWidget* window = nullptr;
    if (grabWidget) {
        window = gtk_widget_get_toplevel(grabWidget);
    } else if (event->window) {
        gpointer data = nullptr;
        gdk_window_get_user_data(gdk_window_get_toplevel(event->window), &data);
        window = data ? GTK_WIDGET(data) : nullptr;
    }
    return window && GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr;
}

GestureRules::KeyRole RoleOf(GtkWindow* window, const GdkEventKey* event) {
    GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
    const bool takesText = focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus));
    return RoleOfKey(event->keyval, (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0,
                     event->is_modifier != 0, takesText);
}

// The choice whose button has the keyboard in that window, if a key that presses buttons was pressed
// there.
GtkComboBox* ChoiceToPopUp(GtkWindow* window, const GdkEventKey* event) {
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = event->keyval;
    if (modifiers || (key != GDK_KEY_space && key != GDK_KEY_KP_Space && key != GDK_KEY_Return &&
                      key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter))
        return nullptr;
    GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
    if (!focus || !GTK_IS_TOGGLE_BUTTON(focus) || !gtk_widget_is_sensitive(focus)) return nullptr;
    GtkWidget* choice = gtk_widget_get_ancestor(focus, GTK_TYPE_COMBO_BOX);
    return choice ? GTK_COMBO_BOX(choice) : nullptr;
}

Repeat RepeatOf(const GdkEventKey* event) {
    // A key sent by another client is never the window system's repeat.
    if (event->send_event) return Repeat::No;
    return OnX11() ? X11RepeatOf(event) : ToolkitRepeatOf(event);
}

gint SnoopKey(GtkWidget* grabWidget, GdkEventKey* event, gpointer) {
    const GestureRules::KeyCode key = event->hardware_keycode;
    if (event->type == GDK_KEY_PRESS) {
        GtkWindow* window = KeyWindow(grabWidget, event);
        const Repeat repeat = RepeatOf(event);
        if (!OnX11()) ToolkitKeySeen(event, repeat);
        if (!Rules().KeyPressed(key, RoleOf(window, event), repeat, event->time)) return TRUE;
        // A choice's button pops the list up only on the key's release, or 250 ms into a hold, from a
        // timer with no event to place the list by (GTK warns); popped up on the press, the list has
        // the key, and the key has acted.
        if (GtkComboBox* choice = ChoiceToPopUp(window, event)) {
            gtk_combo_box_popup(choice);
            SpendGestures();
            return TRUE;
        }
        return FALSE;
    }
    if (event->type == GDK_KEY_RELEASE) {
        if (!OnX11()) ToolkitKeySeen(event, Repeat::No);
        return Rules().KeyReleased(key) ? FALSE : TRUE;
    }
    return FALSE;
}

// A window of the process got the keyboard: keys released meanwhile elsewhere are up.
gboolean OnFocusIn(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count == 0 || !GTK_IS_WINDOW(g_value_get_object(&values[0]))) return TRUE;
    if (OnX11())
        X11KeyboardBack();
    else
        ToolkitKeyboardBack();
    return TRUE;
}

// A menu item chosen, by key or click, wx's menus and GTK's own alike. The key that chose it, a
// letter included, has acted.
gboolean OnMenuItemActivated(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    GObject* item = count > 0 ? G_OBJECT(g_value_get_object(&values[0])) : nullptr;
    // An item that only opens its submenu chooses nothing.
    if (item && GTK_IS_MENU_ITEM(item) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) return TRUE;
    const Input cause = CurrentGesture();
    if (cause.kind == Input::Kind::Key) Rules().KeyActed(cause.code);
    SpendGestures();
    return TRUE;
}

// A top-level window (a dialog, GTK's own message boxes included) came or went: the program acted,
// and the keys held now go elsewhere. Popups (menus, lists, completions, tooltips) do not count.
gboolean OnWindowShownOrHidden(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    GObject* object = count > 0 ? G_OBJECT(g_value_get_object(&values[0])) : nullptr;
    if (object && GTK_IS_WINDOW(object) &&
        gtk_window_get_window_type(GTK_WINDOW(object)) == GTK_WINDOW_TOPLEVEL)
        SpendGestures();
    return TRUE;
}

// Events that wx, yielding, would hold back for later (it yields for some kinds of events only):
// given back to GDK once the yield is over.
std::vector<GdkEvent*> heldBack;

// wx's own kinds of events, as it sorts GDK's while it yields.
wxEventCategory CategoryOf(const GdkEvent* event) {
    switch (event->type) {
        case GDK_SELECTION_REQUEST:
        case GDK_SELECTION_NOTIFY:
        case GDK_SELECTION_CLEAR:
        case GDK_OWNER_CHANGE:
            return wxEVT_CATEGORY_CLIPBOARD;
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_SCROLL:
        case GDK_MOTION_NOTIFY:
        case GDK_PROXIMITY_IN:
        case GDK_PROXIMITY_OUT:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
            return wxEVT_CATEGORY_USER_INPUT;
        default:
            return wxEVT_CATEGORY_UI;
    }
}

bool Yielding(const wxEventLoopBase** loop) {
    *loop = wxEventLoopBase::GetActive();
    return *loop && (*loop)->IsYielding();
}

bool Reaches(GdkEvent* event) {
    if (!OnX11() && !ToolkitButtonReaches(event)) return false;
    guint button = 0;
    if ((event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) &&
        gdk_event_get_button(event, &button) && !gdk_event_get_pointer_emulated(event))
        // GDK made it from the press just before it, and hands it on a pass of the loop later: an
        // act may have come between (a row opened from its timer).
        return Rules().MultiPressReaches(static_cast<int>(button), gdk_event_get_time(event));
    return true;
}

void HandleEvent(GdkEvent* event, gpointer) {
    // While wx yields, its handler would hold back the kinds of events the yield is not for; this
    // one stands in for it, so that the guard holds in the yield too (the progress window's
    // updates yield for input). What is held back is decided when it is handled.
    const wxEventLoopBase* loop = nullptr;
    if (Yielding(&loop) && !loop->IsEventAllowedInsideYield(CategoryOf(event))) {
        heldBack.push_back(gdk_event_copy(event));
        return;
    }
    if (Reaches(event)) gtk_main_do_event(event);
}

// Before each pass of the main loop: wx sets its own handler as it starts to yield and GTK's when it
// ends, so this one is set again; what was held back goes to GDK once the yield is over.
gboolean SetEventHandler(GSource*, gint* timeout) {
    *timeout = -1;
    gdk_event_handler_set(&HandleEvent, nullptr, nullptr);
    const wxEventLoopBase* loop = nullptr;
    if (!Yielding(&loop) && !heldBack.empty()) {
        std::vector<GdkEvent*> events;
        events.swap(heldBack);
        for (GdkEvent* event : events) {
            gdk_event_put(event);
            gdk_event_free(event);
        }
    }
    return FALSE;
}

GSourceFuncs eventHandlerSetter = {&SetEventHandler, nullptr, nullptr, nullptr, nullptr, nullptr};

void AddEmissionHook(GType type, const char* signal, GSignalEmissionHook hook) {
    // The class must exist before its signal can be looked up.
    gpointer typeClass = g_type_class_ref(type);
    const guint id = g_signal_lookup(signal, type);
    if (id) g_signal_add_emission_hook(id, 0, hook, nullptr, nullptr);
    g_type_class_unref(typeClass);
}

} // namespace

void InstallGestureGuard() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Deprecated, yet the one hook GTK 3 calls for every key event before any widget sees it
    // (gdk_event_handler_set's handler is swapped out by wx while it yields).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_key_snooper_install(&SnoopKey, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (OnX11()) InstallX11();
    // GDK's event handler, on every window system: the toolkit's own double presses, and on Wayland
    // every button.
    GSource* source = g_source_new(&eventHandlerSetter, sizeof(GSource));
    g_source_attach(source, nullptr);
    g_source_unref(source);
    gdk_event_handler_set(&HandleEvent, nullptr, nullptr);
    AddEmissionHook(GTK_TYPE_WIDGET, "focus-in-event", &OnFocusIn);
    AddEmissionHook(GTK_TYPE_MENU_ITEM, "activate", &OnMenuItemActivated);
    AddEmissionHook(GTK_TYPE_WIDGET, "map", &OnWindowShownOrHidden);
    AddEmissionHook(GTK_TYPE_WIDGET, "unmap", &OnWindowShownOrHidden);
}

GestureRules::Input CurrentGesture() {
    Input handled;
    const EventId now = HandledNow(&handled);
    // Code run later for an input acts for it, unless the event handled now came since it began.
    if (!acting.empty() && acting.back().base == now) return acting.back().cause;
    return handled;
}

ActingFor::ActingFor(const GestureRules::Input& cause) {
    Input handled;
    acting.push_back(Acting{cause, HandledNow(&handled)});
}

ActingFor::~ActingFor() {
    acting.pop_back();
}

void SpendGestures() {
    Rules().Acted(CurrentGesture());
}

void SpendHeldKeys() {
    Rules().Acted(Input{});
}
