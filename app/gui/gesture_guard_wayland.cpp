// The gesture guard where the window system has no events of its own to filter (Wayland): GDK's
// event handler is the one place before the widgets, and the toolkit repeats keys itself.
#include "app/gui/gesture_guard_window_system.h"

namespace gesture_guard {

namespace {

// The newest key event the window system sent. GDK stamps its own repeats of a held key with the
// time of the newest key event it had, so a press no newer than that is one of them.
struct {
    bool valid = false;
    uint32_t time = 0;
} newestKey;

} // namespace

bool ToolkitButtonReaches(GdkEvent* event) {
    guint button = 0;
    if (!gdk_event_get_button(event, &button) || gdk_event_get_pointer_emulated(event)) return true;
    gdouble x = 0, y = 0;
    gdk_event_get_root_coords(event, &x, &y);
    switch (event->type) {
        case GDK_BUTTON_PRESS:
            return ButtonPressed(static_cast<int>(button), gdk_event_get_time(event), x, y, 1);
        case GDK_BUTTON_RELEASE:
            return ButtonReleased(static_cast<int>(button));
        default:
            return true;
    }
}

GestureRules::Repeat ToolkitRepeatOf(const GdkEventKey* event) {
    // Only a key held since its press here repeats: GDK repeats no key pressed before the keyboard
    // came.
    const bool repeat = newestKey.valid && Rules().IsDown(event->hardware_keycode) &&
                        static_cast<int32_t>(event->time - newestKey.time) <= 0;
    return repeat ? GestureRules::Repeat::Yes : GestureRules::Repeat::No;
}

void ToolkitKeySeen(const GdkEventKey* event, GestureRules::Repeat repeat) {
    if (repeat == GestureRules::Repeat::Yes || event->send_event) return;
    if (!newestKey.valid || static_cast<int32_t>(event->time - newestKey.time) > 0)
        newestKey.time = event->time;
    newestKey.valid = true;
}

void ToolkitKeyboardBack() {
    // The window system tells which keys are down only as the keyboard comes, and the toolkit
    // repeats no key pressed before: none is held.
    Rules().ForgetKeys();
}

} // namespace gesture_guard
