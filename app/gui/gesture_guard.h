// One gesture, one action: a key held down repeats and a double click presses twice, and once the
// key or the click has acted (opened or closed a dialog, left a page, chose a menu item), the rest
// of it reaches nothing: neither what it opened nor what lies beneath what it closed.
#pragma once

// Watches every key and pointer event of the process, the toolkit's own dialogs and popups
// included (once, after the toolkit is up).
void InstallGestureGuard();

// The program acted on what the user is doing: the keys down now reach nothing more until
// released, and the second press of a double click whose first click led here reaches nothing.
// (Menu items and repeats that land in another window are seen by the guard itself.)
void SpendGestures();
