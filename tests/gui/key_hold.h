// Keys held down for real (XTest, the X server's autorepeat) in the window tests, and the count of
// what the toolkit got of them.
#pragma once

#include <functional>
#include <utility>

#include <gtk/gtk.h>
#include <wx/uiaction.h>

namespace gui {

// Key presses and releases the toolkit handled in this process, counted by a key snooper of the
// test's own. GTK asks the snooper installed last first: this one counts also the repeats that the
// program's guard then keeps from every widget, so a test can prove that a held key repeated.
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

// Presses of a held key before the test lets it go: the first and several repeats, well past the
// repeat delay (what the user sees: the key's repeats arriving).
const int kHeldPresses = 8;

// A GLib timeout that runs fn every ms milliseconds while it lives: unlike a wx timer it also runs
// inside GTK's own loops (a box of the file chooser's).
class Ticker {
public:
    Ticker(int ms, std::function<void()> fn) : fn_(std::move(fn)), source_(g_timeout_add(ms, &Tick, this)) {}
    ~Ticker() { g_source_remove(source_); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

private:
    static gboolean Tick(gpointer self) {
        static_cast<Ticker*>(self)->fn_();
        return G_SOURCE_CONTINUE;
    }
    std::function<void()> fn_;
    guint source_;
};

// A key held down by XTest from Press() until it has repeated, then released (from a timeout that
// runs in every loop, wx's and GTK's own).
class KeyHold {
public:
    explicit KeyHold(int key)
        : key_(key), release_(10, [this] {
              if (!down_ || released_ || counter_.presses < kHeldPresses) return;
              released_ = true;
              wxUIActionSimulator().KeyUp(key_);
          }) {}
    ~KeyHold() {
        if (down_ && !released_) wxUIActionSimulator().KeyUp(key_);
    }
    KeyHold(const KeyHold&) = delete;
    KeyHold& operator=(const KeyHold&) = delete;

    void Press() {
        if (down_) return;
        down_ = true;
        wxUIActionSimulator().KeyDown(key_);
    }
    // Pressed, repeated and released, the release seen by the toolkit.
    bool Ended() const { return released_ && counter_.releases > 0; }
    int Presses() const { return counter_.presses; }

private:
    int key_;
    KeyCounter counter_;
    bool down_ = false;
    bool released_ = false;
    Ticker release_;
};

} // namespace gui
