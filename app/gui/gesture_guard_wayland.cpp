// The gesture guard where the window system has no events of its own to filter (Wayland): GDK's
// event handler is the one place before the widgets, and the toolkit repeats keys itself.
#include <vector>

#include <wx/evtloop.h>

#include "app/gui/gesture_guard_window_system.h"

namespace gesture_guard {

namespace {

// The newest key event the window system sent. GDK stamps its own repeats of a held key with the
// time of the newest key event it had, so a press no newer than that is one of them.
struct {
    bool valid = false;
    uint32_t time = 0;
} newestKey;

// The last press refused here: GDK makes its double click from it.
struct RefusedPress {
    guint button = 0;
    uint32_t time = 0;
} refusedPress;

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
    guint button = 0;
    if (!gdk_event_get_button(event, &button) || gdk_event_get_pointer_emulated(event)) return true;
    const uint32_t time = gdk_event_get_time(event);
    gdouble x = 0, y = 0;
    gdk_event_get_root_coords(event, &x, &y);
    switch (event->type) {
        case GDK_BUTTON_PRESS: {
            const bool reaches = ButtonPressed(static_cast<int>(button), time, x, y, 1);
            refusedPress = RefusedPress{reaches ? 0 : button, time};
            return reaches;
        }
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
            // Made by GDK from the press just before it.
            return !(refusedPress.button == button && refusedPress.time == time);
        case GDK_BUTTON_RELEASE:
            return ButtonReleased(static_cast<int>(button));
        default:
            return true;
    }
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

} // namespace

void InstallEventHandler() {
    GSource* source = g_source_new(&eventHandlerSetter, sizeof(GSource));
    g_source_attach(source, nullptr);
    g_source_unref(source);
    gdk_event_handler_set(&HandleEvent, nullptr, nullptr);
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
