// What each window system gives the gesture guard (gesture_guard.cpp): the pointer's buttons before
// the toolkit turns them into its double clicks, and whether a key press is a repeat. One window
// system per file: gesture_guard_x11.cpp, gesture_guard_wayland.cpp.
#pragma once

#include <cstdint>

#include <gtk/gtk.h>

#include "app/core/gesture_rules.h"

namespace gesture_guard {

// The one set of rules of the process.
GestureRules& Rules();
// Updates the double-click limits from the toolkit's settings and decides; scale: the window
// system's pixels to one of the toolkit's units in the events' coordinates.
bool ButtonPressed(int button, uint32_t time, double x, double y, int scale);
bool ButtonReleased(int button);

// X11: a filter on the window system's events sees the buttons and the keys' repeat marks.
bool OnX11();
void InstallX11();
GestureRules::Repeat X11RepeatOf(const GdkEventKey* event);
// A window of the process got the keyboard: keys found up were released elsewhere.
void X11KeyboardBack();

// Wayland and any window system without a filter of its own: GDK's event handler (set by the
// shared part on every window system) decides the buttons there, and the toolkit repeats keys
// itself.
bool ToolkitButtonReaches(GdkEvent* event);
GestureRules::Repeat ToolkitRepeatOf(const GdkEventKey* event);
// Every key event seen (the toolkit's repeats are known by their time).
void ToolkitKeySeen(const GdkEventKey* event, GestureRules::Repeat repeat);
void ToolkitKeyboardBack();

} // namespace gesture_guard
