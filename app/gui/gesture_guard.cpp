// The guard sits below the toolkit's widgets, so that it sees every event the process handles,
// also those of GTK's own dialogs (message boxes, file choosers) and popups that no wx event filter
// is asked about, and in wx's and GTK's modal loops alike: keys through a GTK key snooper, the
// pointer's buttons and the keys' repeat marks through a GDK filter on the window system's events.
// The decisions are GestureRules'.
#include "app/gui/gesture_guard.h"

#include <array>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#endif

#include <wx/evtloop.h>

#include "app/core/gesture_rules.h"

namespace {

using Role = GestureRules::KeyRole;
using Repeat = GestureRules::Repeat;
using Cause = GestureRules::Cause;

GestureRules& Rules() {
    static GestureRules rules;
    return rules;
}

bool OnX11() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
#else
    return false;
#endif
}

// The newest key or click the user gave the program, by the window system's clock: what a
// modal loop that just ended was ended by.
struct Input {
    bool valid = false;
    Cause cause = Cause::Other;
    uint32_t time = 0;
};
Input lastInput;

void Saw(Cause cause, uint32_t time) {
    lastInput = Input{true, cause, time};
}

Cause CauseOf(const GdkEvent* event) {
    switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
            return Cause::Key;
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
            return Cause::Click;
        default:
            return Cause::Other;
    }
}

// What led to the act now: the key or click being handled, or the newer one that ended a modal loop
// run from its handler. With none being handled, a timer or the device did.
Cause CauseNow() {
    GdkEvent* current = gtk_get_current_event();
    if (!current) return Cause::Other;
    Cause cause = CauseOf(current);
    const uint32_t time = gdk_event_get_time(current);
    gdk_event_free(current);
    if (cause == Cause::Other) return cause;
    // Unsigned difference: the clock wraps.
    if (lastInput.valid && lastInput.time != time && lastInput.time - time < 0x80000000u)
        cause = lastInput.cause;
    return cause;
}

#ifdef GDK_WINDOWING_X11
int xInputOpcode = -1;

// The repeat marks of the key presses the window system sent, as read: the toolkit's key event
// carries none, and is matched to its mark by key and time when it is handled.
struct KeyMark {
    uint16_t key = 0;
    uint32_t time = 0;
    bool repeat = false;
    bool valid = false;
};
std::array<KeyMark, 64> keyMarks;
size_t nextKeyMark = 0;

void MarkKey(uint16_t key, uint32_t time, bool repeat) {
    keyMarks[nextKeyMark] = KeyMark{key, time, repeat, true};
    nextKeyMark = (nextKeyMark + 1) % keyMarks.size();
}

Repeat TakeKeyMark(uint16_t key, uint32_t time) {
    for (KeyMark& mark : keyMarks)
        if (mark.valid && mark.key == key && mark.time == time) {
            mark.valid = false;
            return mark.repeat ? Repeat::Yes : Repeat::No;
        }
    return Repeat::Unknown;
}

// What the window system says is down now. The reply comes after every event the server sent
// before it: a release that found the key up is in this process's queue by now, unless it went to
// another program.
void ReadKeysReallyDown() {
    char keys[32] = {};
    XQueryKeymap(gdk_x11_display_get_xdisplay(gdk_display_get_default()), keys);
    Rules().KeysReallyDown(
        [&](GestureRules::KeyCode key) { return key < 256 && (keys[key / 8] & (1 << (key % 8))) != 0; });
}
#endif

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

bool IsMoveOrEditKey(guint key) {
    switch (key) {
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_Up:
        case GDK_KEY_Down:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
        case GDK_KEY_KP_Up:
        case GDK_KEY_KP_Down:
        case GDK_KEY_Home:
        case GDK_KEY_End:
        case GDK_KEY_KP_Home:
        case GDK_KEY_KP_End:
        case GDK_KEY_Page_Up:
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Up:
        case GDK_KEY_KP_Page_Down:
        case GDK_KEY_BackSpace:
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            return true;
        default:
            return false;
    }
}

// What the key does where it goes.
Role RoleOf(GtkWindow* window, const GdkEventKey* event) {
    if (event->is_modifier) return Role::Modifier;
    const guint key = event->keyval;
    if (IsMoveOrEditKey(key)) return Role::Moves;
    // Mnemonics and accelerators.
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return Role::Acts;
    switch (key) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_Escape:
            return Role::Acts;
        case GDK_KEY_space:
        case GDK_KEY_KP_Space: {
            // Typed into a field it is a character; on a control it presses it.
            GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
            return focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus)) ? Role::Types : Role::Acts;
        }
        default:
            return Role::Types;
    }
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
#ifdef GDK_WINDOWING_X11
    if (OnX11()) return TakeKeyMark(event->hardware_keycode, event->time);
#endif
    (void)event;
    // The toolkit repeats keys itself, and tells nothing of it.
    return Repeat::Unknown;
}

gint SnoopKey(GtkWidget* grabWidget, GdkEventKey* event, gpointer) {
    const GestureRules::KeyCode key = event->hardware_keycode;
    if (event->type == GDK_KEY_PRESS) {
        GtkWindow* window = KeyWindow(grabWidget, event);
        if (!Rules().KeyPressed(key, RoleOf(window, event), RepeatOf(event))) return TRUE;
        if (!event->is_modifier) Saw(Cause::Key, event->time);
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
    if (event->type == GDK_KEY_RELEASE) return Rules().KeyReleased(key) ? FALSE : TRUE;
    return FALSE;
}

// scale: the window system's pixels to one of GTK's units in the events' coordinates.
void UpdateDoubleClickLimits(gint scale) {
    gint time = 400, distance = 5;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
                     nullptr);
    Rules().SetLimits(GestureRules::Limits{static_cast<uint32_t>(time), distance * (scale > 0 ? scale : 1)});
}

bool ButtonPressed(int button, uint32_t time, double x, double y, gint scale) {
    UpdateDoubleClickLimits(scale);
    const bool reaches = Rules().ButtonPressed(button, time, static_cast<int>(x), static_cast<int>(y));
    if (reaches) Saw(Cause::Click, time);
    return reaches;
}

bool ButtonReleased(int button, uint32_t time) {
    const bool reaches = Rules().ButtonReleased(button);
    if (reaches) Saw(Cause::Click, time);
    return reaches;
}

// Where the window system has no events of its own to filter (Wayland), GDK's event handler is the
// one place before the widgets. wx sets its own while it yields and GTK's back after, so this one
// is set again before each pass of the loop, unless wx is yielding.
// The last press refused here: GDK makes its double click from it.
struct RefusedPress {
    guint button = 0;
    uint32_t time = 0;
} refusedPress;

void HandleEvent(GdkEvent* event, gpointer) {
    bool reaches = true;
    guint button = 0;
    if (gdk_event_get_button(event, &button) && !gdk_event_get_pointer_emulated(event)) {
        const uint32_t time = gdk_event_get_time(event);
        gdouble x = 0, y = 0;
        gdk_event_get_root_coords(event, &x, &y);
        switch (event->type) {
            case GDK_BUTTON_PRESS:
                reaches = ButtonPressed(static_cast<int>(button), time, x, y, 1);
                refusedPress = RefusedPress{reaches ? 0 : button, time};
                break;
            case GDK_2BUTTON_PRESS:
            case GDK_3BUTTON_PRESS:
                // Made by GDK from the press just before it.
                reaches = !(refusedPress.button == button && refusedPress.time == time);
                break;
            case GDK_BUTTON_RELEASE:
                reaches = ButtonReleased(static_cast<int>(button), time);
                break;
            default:
                break;
        }
    }
    if (reaches) gtk_main_do_event(event);
}

gboolean SetEventHandler(GSource*, gint* timeout) {
    *timeout = -1;
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop || !loop->IsYielding()) gdk_event_handler_set(&HandleEvent, nullptr, nullptr);
    return FALSE;
}

GSourceFuncs eventHandlerSetter = {&SetEventHandler, nullptr, nullptr, nullptr, nullptr, nullptr};

#ifdef GDK_WINDOWING_X11
bool ButtonPressed(int button, Time time, double x, double y) {
    // The window system's coordinates are the screen's pixels, GTK's distance is in its units.
    return ButtonPressed(button, static_cast<uint32_t>(time), x, y,
                         gdk_window_get_scale_factor(gdk_get_default_root_window()));
}

// Before GDK turns the window system's events into its own (its double click included): a press
// the rules refuse, and its release, never become events. GDK reads the next event only once the
// one before has been handled, so an act of the first click is known at its double click's second.
GdkFilterReturn FilterEvents(GdkXEvent* native, GdkEvent*, gpointer) {
    XEvent* event = static_cast<XEvent*>(native);
    bool reaches = true;
    if (event->type == GenericEvent && event->xcookie.extension == xInputOpcode && event->xcookie.data) {
        const XIDeviceEvent* device = static_cast<const XIDeviceEvent*>(event->xcookie.data);
        // A press made up from a touch is left to the toolkit.
        if (device->evtype == XI_ButtonPress && !(device->flags & XIPointerEmulated))
            reaches = ButtonPressed(device->detail, device->time, device->root_x, device->root_y);
        else if (device->evtype == XI_ButtonRelease && !(device->flags & XIPointerEmulated))
            reaches = ButtonReleased(device->detail, static_cast<uint32_t>(device->time));
        else if (device->evtype == XI_KeyPress)
            MarkKey(static_cast<uint16_t>(device->detail), static_cast<uint32_t>(device->time),
                    (device->flags & XIKeyRepeat) != 0);
    } else if (event->type == ButtonPress) {
        reaches = ButtonPressed(event->xbutton.button, event->xbutton.time, event->xbutton.x_root,
                                event->xbutton.y_root);
    } else if (event->type == ButtonRelease) {
        reaches = ButtonReleased(event->xbutton.button, static_cast<uint32_t>(event->xbutton.time));
    }
    return reaches ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
}
#endif

// A window of the process got the keyboard: keys released meanwhile elsewhere are up.
gboolean OnFocusIn(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count == 0 || !GTK_IS_WINDOW(g_value_get_object(&values[0]))) return TRUE;
#ifdef GDK_WINDOWING_X11
    if (OnX11()) {
        ReadKeysReallyDown();
        return TRUE;
    }
#endif
    // Elsewhere the window system tells which keys are down only as the keyboard comes, and the
    // toolkit repeats no key pressed before: none is held.
    Rules().ForgetKeys();
    return TRUE;
}

// The key being handled now, if one is.
bool KeyBeingHandled(GestureRules::KeyCode* key) {
    GdkEvent* current = gtk_get_current_event();
    if (!current) return false;
    const bool isKey = current->type == GDK_KEY_PRESS;
    if (isKey) *key = current->key.hardware_keycode;
    gdk_event_free(current);
    return isKey;
}

// A menu item chosen, by key or click, wx's menus and GTK's own alike. The key that chose it, a
// letter included, has acted.
gboolean OnMenuItemActivated(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    GObject* item = count > 0 ? G_OBJECT(g_value_get_object(&values[0])) : nullptr;
    // An item that only opens its submenu chooses nothing.
    if (item && GTK_IS_MENU_ITEM(item) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) return TRUE;
    GestureRules::KeyCode key = 0;
    if (KeyBeingHandled(&key)) Rules().KeyActed(key);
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
    if (OnX11()) {
        int event = 0, error = 0;
        if (!XQueryExtension(gdk_x11_display_get_xdisplay(gdk_display_get_default()), "XInputExtension",
                             &xInputOpcode, &event, &error))
            xInputOpcode = -1;
        gdk_window_add_filter(nullptr, &FilterEvents, nullptr);
    }
#endif
    if (!OnX11()) {
        GSource* source = g_source_new(&eventHandlerSetter, sizeof(GSource));
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }
    AddEmissionHook(GTK_TYPE_WIDGET, "focus-in-event", &OnFocusIn);
    AddEmissionHook(GTK_TYPE_MENU_ITEM, "activate", &OnMenuItemActivated);
    AddEmissionHook(GTK_TYPE_WIDGET, "map", &OnWindowShownOrHidden);
    AddEmissionHook(GTK_TYPE_WIDGET, "unmap", &OnWindowShownOrHidden);
}

void SpendGestures() {
    Rules().Acted(CauseNow());
}

void SpendHeldKeys() {
    Rules().Acted(Cause::Other);
}
