// Keys held down across what they opened: a key held on a row, a button or a menu item repeats,
// and its repeats must not act again in the page or dialog that the first press opened.
#pragma once

// Watches every key event of the process, the toolkit's own dialogs included (once, after the
// toolkit is up).
void InstallHeldKeyGuard();

// The program opened something (a dialog, a page, a list row): the keys down now are held. Their
// further presses (repeats) and their release reach nothing; the release ends the hold, and so
// does a press of another key (only the last key pressed repeats).
void HoldKeysDown();
