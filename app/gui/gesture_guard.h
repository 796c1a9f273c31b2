// One gesture, one action: a key held down repeats and a double click presses twice, and once the
// key or the click has acted (opened or closed a dialog, left a page, chose a menu item), the rest
// of it reaches nothing: neither what it opened nor what lies beneath what it closed.
#pragma once

#include "app/core/gesture_rules.h"

// Watches every key and pointer event of the process, the toolkit's own dialogs and popups
// included (once, after the toolkit is up).
void InstallGestureGuard();

// The input that leads what runs now: the key or click whose handling this is, or, in code that
// runs later for an input (see ActingFor), that input; Kind::None when a timer or the device leads.
// Taken where an action starts and given to what carries it out later.
GestureRules::Input CurrentGesture();

// Code that acts later for an input (a row opened after its pause, a page changed on the device's
// answer) runs in one of these: its acts are that input's. An input handled meanwhile in a nested
// loop (a click in a dialog it shows) leads its own acts.
class ActingFor {
public:
    explicit ActingFor(const GestureRules::Input& cause);
    ~ActingFor();
    ActingFor(const ActingFor&) = delete;
    ActingFor& operator=(const ActingFor&) = delete;
};

// The program acted, led by CurrentGesture(): that key or click has done its part (its repeats, or
// its double click's next presses, reach nothing), and so have the acting keys held now (Return,
// Escape, Space on a control, keys with Alt or Ctrl). Menu items, top-level windows coming and
// going, and a choice popped up by a key are seen by the guard itself.
void SpendGestures();
// The device or a timer acted (a wait ended): the acting keys held now reach nothing more, and no
// click is taken to have acted.
void SpendHeldKeys();
