// The guard sits below the toolkit's widgets, as a GTK key snooper: it sees every key event the
// process handles, also those of GTK's own dialogs (message boxes, file choosers) that no wx event
// filter is asked about, and in wx's and GTK's modal loops alike.
#include "app/gui/held_keys.h"

#include <set>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace {

std::set<guint16> down;     // pressed in this process, not yet released here
std::set<guint16> held;     // down when something opened: repeats and release reach nothing
std::set<guint16> unsureUp; // held, though found up when the hold began
guint settleSource = 0;

// The keys physically down now; false where the window system cannot tell.
bool KeysDownNow(char (&keys)[32]) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        // The reply comes after every event the server sent before it: a release that found the
        // key up is in this process's queue by now, unless it went to another program.
        XQueryKeymap(gdk_x11_display_get_xdisplay(display), keys);
        return true;
    }
#endif
    return false;
}

bool IsDown(const char (&keys)[32], guint16 key) {
    return key < 256 && (keys[key / 8] & (1 << (key % 8))) != 0;
}

// After the events queued when the hold began (idle runs once the queue is empty): a held key
// still up has no release to come here (the user released it over another program's window).
gboolean SettleUnsureKeys(gpointer) {
    settleSource = 0;
    char keys[32];
    if (KeysDownNow(keys))
        for (guint16 key : unsureUp)
            if (!IsDown(keys, key)) {
                held.erase(key);
                down.erase(key);
            }
    unsureUp.clear();
    return G_SOURCE_REMOVE;
}

gint Snoop(GtkWidget*, GdkEventKey* event, gpointer) {
    const guint16 key = event->hardware_keycode;
    if (event->type == GDK_KEY_PRESS) {
        if (held.count(key)) return TRUE; // a repeat
        if (event->is_modifier) return FALSE;
        // Another key: a held one no longer repeats, so its next press is a press again.
        held.clear();
        unsureUp.clear();
        down.insert(key);
        return FALSE;
    }
    if (event->type != GDK_KEY_RELEASE) return FALSE;
    down.erase(key);
    unsureUp.erase(key);
    return held.erase(key) ? TRUE : FALSE;
}

} // namespace

void InstallHeldKeyGuard() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Deprecated, yet the one hook GTK 3 calls for every key event before any widget sees it
    // (gdk_event_handler_set's handler is swapped out by wx while it yields).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_key_snooper_install(&Snoop, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void HoldKeysDown() {
    if (down.empty()) return;
    char keys[32];
    const bool known = KeysDownNow(keys);
    for (guint16 key : down) {
        held.insert(key);
        if (known && !IsDown(keys, key)) unsureUp.insert(key);
    }
    if (!unsureUp.empty() && settleSource == 0) settleSource = g_idle_add(&SettleUnsureKeys, nullptr);
}
