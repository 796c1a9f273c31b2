// The gesture guard on X11: a GDK filter sees the pointer's buttons before GDK makes its double
// clicks of them, and each XInput2 key press's repeat mark; the keymap and the server's repeat
// timing are the facts where no mark comes (core events, a server without XInput2).
#include "app/gui/gesture_guard_window_system.h"

#include <array>
#include <vector>

#ifdef GDK_WINDOWING_X11
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#endif

namespace gesture_guard {

#ifdef GDK_WINDOWING_X11
namespace {

int xInputOpcode = -1;

Display* XDisplay() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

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

// The server's own key repeat, the fact that tells a repeat from a press where no mark comes.
void ReadRepeatTiming() {
    unsigned int delay = 0, interval = 0;
    XKeyboardState keyboard{};
    XGetKeyboardControl(XDisplay(), &keyboard);
    GestureRules::Limits limits = Rules().GetLimits();
    if (keyboard.global_auto_repeat == AutoRepeatModeOn &&
        XkbGetAutoRepeatRate(XDisplay(), XkbUseCoreKbd, &delay, &interval)) {
        limits.repeatDelayMs = delay;
        limits.repeatIntervalMs = interval;
    } else {
        limits.repeatDelayMs = limits.repeatIntervalMs = 0;
    }
    Rules().SetLimits(limits);
}

bool ButtonPressed(int button, Time time, double x, double y) {
    // The window system's coordinates are the screen's pixels, GTK's distance is in its units.
    return gesture_guard::ButtonPressed(button, static_cast<uint32_t>(time), x, y,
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
            reaches = ButtonReleased(device->detail);
        else if (device->evtype == XI_KeyPress)
            MarkKey(static_cast<uint16_t>(device->detail), static_cast<uint32_t>(device->time),
                    (device->flags & XIKeyRepeat) != 0);
    } else if (event->type == ButtonPress) {
        reaches = ButtonPressed(event->xbutton.button, event->xbutton.time, event->xbutton.x_root,
                                event->xbutton.y_root);
    } else if (event->type == ButtonRelease) {
        reaches = ButtonReleased(event->xbutton.button);
    }
    return reaches ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
}

} // namespace

bool OnX11() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

void InstallX11() {
    int event = 0, error = 0;
    if (!XQueryExtension(XDisplay(), "XInputExtension", &xInputOpcode, &event, &error)) xInputOpcode = -1;
    ReadRepeatTiming();
    gdk_window_add_filter(nullptr, &FilterEvents, nullptr);
}

GestureRules::Repeat X11RepeatOf(const GdkEventKey* event) {
    for (KeyMark& mark : keyMarks)
        if (mark.valid && mark.key == event->hardware_keycode && mark.time == event->time) {
            mark.valid = false;
            return mark.repeat ? GestureRules::Repeat::Yes : GestureRules::Repeat::No;
        }
    // No mark (core events): the server's repeat timing decides.
    return GestureRules::Repeat::Unknown;
}

void X11KeyboardBack() {
    // What the server says is down now. The reply comes after every event the server sent before
    // it: a release that found the key up is in this process's queue by now, unless it went to
    // another program.
    char keys[32] = {};
    XQueryKeymap(XDisplay(), keys);
    // Modifiers act on nothing by themselves: none is taken for a key held for another program.
    if (XModifierKeymap* modifiers = XGetModifierMapping(XDisplay())) {
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            const KeyCode key = modifiers->modifiermap[i];
            if (key) keys[key / 8] &= static_cast<char>(~(1 << (key % 8)));
        }
        XFreeModifiermap(modifiers);
    }
    std::vector<GestureRules::KeyCode> down;
    for (int key = 0; key < 256; ++key)
        if (keys[key / 8] & (1 << (key % 8))) down.push_back(static_cast<GestureRules::KeyCode>(key));
    Rules().KeyboardBack(down);
    ReadRepeatTiming();
}
#else
bool OnX11() {
    return false;
}
void InstallX11() {}
GestureRules::Repeat X11RepeatOf(const GdkEventKey*) {
    return GestureRules::Repeat::Unknown;
}
void X11KeyboardBack() {}
#endif

} // namespace gesture_guard
