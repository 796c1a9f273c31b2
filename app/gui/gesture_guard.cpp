// The guard sits below the toolkit's widgets, so that it sees every event the process handles,
// also those of GTK's own dialogs (message boxes, file choosers) and popups that no wx event filter
// is asked about, and in wx's and GTK's modal loops alike: keys through a GTK key snooper, the
// pointer's buttons through a GDK filter on the window system's events. The decisions are
// GestureRules'.
#include "app/gui/gesture_guard.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#endif

#include "app/core/gesture_rules.h"

namespace {

GestureRules& Rules() {
    static GestureRules rules;
    return rules;
}

// What the window system says is down now. The reply comes after every event the server sent
// before it: a release that found the key up is in this process's queue by now, unless it went to
// another program.
void ReadKeysReallyDown() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    char keys[32];
    XQueryKeymap(gdk_x11_display_get_xdisplay(display), keys);
    Rules().KeysReallyDown(
        [&](GestureRules::KeyCode key) { return key < 256 && (keys[key / 8] & (1 << (key % 8))) != 0; });
#endif
}

// The choice whose button has the keyboard in that window, if a key that presses buttons was pressed
// there.
GtkComboBox* ChoiceToPopUp(GtkWidget* grabWidget, const GdkEventKey* event) {
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = event->keyval;
    if (modifiers || (key != GDK_KEY_space && key != GDK_KEY_KP_Space && key != GDK_KEY_Return &&
                      key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter))
        return nullptr;
    GtkWidget* window = grabWidget ? gtk_widget_get_toplevel(grabWidget) : nullptr;
    GtkWidget* focus = window && GTK_IS_WINDOW(window) ? gtk_window_get_focus(GTK_WINDOW(window)) : nullptr;
    if (!focus || !GTK_IS_TOGGLE_BUTTON(focus) || !gtk_widget_is_sensitive(focus)) return nullptr;
    GtkWidget* choice = gtk_widget_get_ancestor(focus, GTK_TYPE_COMBO_BOX);
    return choice ? GTK_COMBO_BOX(choice) : nullptr;
}

gint SnoopKey(GtkWidget* grabWidget, GdkEventKey* event, gpointer) {
    const GestureRules::KeyCode key = event->hardware_keycode;
    if (event->type == GDK_KEY_PRESS) {
        // Where the key goes: GTK gives it to the window holding the grab (a modal dialog, GTK's own
        // included, a popup), whichever window has the window system's focus.
        const void* target = grabWidget ? static_cast<const void*>(gtk_widget_get_toplevel(grabWidget))
                             : event->window
                                 ? static_cast<const void*>(gdk_window_get_toplevel(event->window))
                                 : nullptr;
        if (!Rules().KeyPressed(key, event->is_modifier, target)) return TRUE;
        // A choice's button pops the list up only on the key's release, or 250 ms into a hold, from a
        // timer with no event to place the list by (GTK warns); popped up on the press, the list has
        // the key, and its repeats go nowhere.
        if (GtkComboBox* choice = ChoiceToPopUp(grabWidget, event)) {
            gtk_combo_box_popup(choice);
            return TRUE;
        }
        return FALSE;
    }
    if (event->type == GDK_KEY_RELEASE) return Rules().KeyReleased(key) ? FALSE : TRUE;
    return FALSE;
}

#ifdef GDK_WINDOWING_X11
int xInputOpcode = -1;

void UpdateDoubleClickLimits() {
    gint time = 400, distance = 5;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
                     nullptr);
    // The window system's coordinates are the screen's pixels, GTK's distance is in its units.
    const gint scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    Rules().SetLimits(GestureRules::Limits{static_cast<uint32_t>(time), distance * (scale > 0 ? scale : 1)});
}

bool ButtonPressed(int button, Time time, double x, double y) {
    UpdateDoubleClickLimits();
    return Rules().ButtonPressed(button, static_cast<uint32_t>(time), static_cast<int>(x),
                                 static_cast<int>(y));
}

// Before GDK turns the window system's events into its own (its double click included): a press
// the rules refuse, and its release, never become events.
GdkFilterReturn FilterButtons(GdkXEvent* native, GdkEvent*, gpointer) {
    XEvent* event = static_cast<XEvent*>(native);
    bool reaches = true;
    if (event->type == GenericEvent && event->xcookie.extension == xInputOpcode && event->xcookie.data) {
        const XIDeviceEvent* device = static_cast<const XIDeviceEvent*>(event->xcookie.data);
        // A press made up from a touch is left to the toolkit.
        if (device->evtype == XI_ButtonPress && !(device->flags & XIPointerEmulated))
            reaches = ButtonPressed(device->detail, device->time, device->root_x, device->root_y);
        else if (device->evtype == XI_ButtonRelease && !(device->flags & XIPointerEmulated))
            reaches = Rules().ButtonReleased(device->detail);
    } else if (event->type == ButtonPress) {
        reaches = ButtonPressed(event->xbutton.button, event->xbutton.time, event->xbutton.x_root,
                                event->xbutton.y_root);
    } else if (event->type == ButtonRelease) {
        reaches = Rules().ButtonReleased(event->xbutton.button);
    }
    return reaches ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
}
#endif

// A window of the process got the keyboard: keys released meanwhile elsewhere are up.
gboolean OnFocusIn(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count > 0 && GTK_IS_WINDOW(g_value_get_object(&values[0]))) ReadKeysReallyDown();
    return TRUE;
}

// A menu item chosen, by key or click, wx's menus and GTK's own alike.
gboolean OnMenuItemActivated(GSignalInvocationHint*, guint, const GValue*, gpointer) {
    SpendGestures();
    return TRUE;
}

// A menu popped up or down (a choice's list among them): a held key's repeats still went to the
// choice until the list took the keyboard, and popped it up again.
gboolean OnMenuShownOrHidden(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count > 0 && GTK_IS_MENU(g_value_get_object(&values[0]))) SpendGestures();
    return TRUE;
}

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
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        int event = 0, error = 0;
        if (!XQueryExtension(gdk_x11_display_get_xdisplay(display), "XInputExtension", &xInputOpcode, &event,
                             &error))
            xInputOpcode = -1;
        gdk_window_add_filter(nullptr, &FilterButtons, nullptr);
    }
#endif
    AddEmissionHook(GTK_TYPE_WIDGET, "focus-in-event", &OnFocusIn);
    AddEmissionHook(GTK_TYPE_MENU_ITEM, "activate", &OnMenuItemActivated);
    AddEmissionHook(GTK_TYPE_WIDGET, "map", &OnMenuShownOrHidden);
    AddEmissionHook(GTK_TYPE_WIDGET, "unmap", &OnMenuShownOrHidden);
}

void SpendGestures() {
    ReadKeysReallyDown();
    Rules().Acted();
}
