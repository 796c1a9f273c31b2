// Key presses and releases the toolkit handled in this process, counted by a key snooper of the
// test's own. GTK asks the snooper installed last first: this one counts also the repeats that the
// program's guard then keeps from every widget, so a test can prove that a held key repeated.
#pragma once

#include <gtk/gtk.h>

namespace gui {

class KeyCounter {
public:
    KeyCounter() {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        id_ = gtk_key_snooper_install(&Count, this);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    ~KeyCounter() {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_key_snooper_remove(id_);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    KeyCounter(const KeyCounter&) = delete;
    KeyCounter& operator=(const KeyCounter&) = delete;

    int presses = 0;
    int releases = 0;

private:
    static gint Count(GtkWidget*, GdkEventKey* event, gpointer data) {
        KeyCounter* self = static_cast<KeyCounter*>(data);
        if (event->type == GDK_KEY_PRESS) ++self->presses;
        if (event->type == GDK_KEY_RELEASE) ++self->releases;
        return FALSE;
    }
    guint id_ = 0;
};

} // namespace gui
