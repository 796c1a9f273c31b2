// One gesture, one action: a key held down repeats and a double click presses twice, and once the
// key or the click has acted (opened or closed a dialog, left a page, chose a menu item), the rest
// of it reaches nothing: neither what it opened nor what lies beneath what it closed.
#pragma once

// Watches every key and pointer event of the process, the toolkit's own dialogs and popups
// included (once, after the toolkit is up).
void InstallGestureGuard();

// The program acted: the acting keys held now (Return, Escape, Space on a control, keys with Alt or
// Ctrl) reach nothing more until released, and, if the click being handled led here, the second
// press of its double click reaches nothing. (Menu items, top-level windows coming and going, and
// a choice popped up by a key are seen by the guard itself.)
void SpendGestures();
// The device or a timer acted (a wait ended): the acting keys held now reach nothing more, and no
// click is taken to have acted.
void SpendHeldKeys();
