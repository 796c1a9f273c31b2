// One gesture, one action. A key held down repeats, and a quick second click is part of a double
// click: once the key or the click has acted (opened or closed a dialog, left a page, chose a menu
// item), the rest of it must reach nothing, neither what it opened nor what lies beneath what it
// closed. Nothing else is ever refused: a key's fresh press, the repeats of a key that moves or
// edits, a click whose first click did not act. These are the decisions, free of any toolkit: the
// window system's layer feeds them its events and drops those they refuse.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

class GestureRules {
public:
    using KeyCode = uint16_t;

    // What a key does where it went, told at its press.
    enum class KeyRole {
        Modifier, // acts on nothing by itself; not recorded
        Moves,    // moves or edits (arrows, Home, End, pages, BackSpace, Delete, Tab): its repeats are
                  // what it is held for, so it is never spent
        Types,    // a character: spent only when it chose something itself (a menu item)
        Acts,     // Return, Enter, Escape, Space on a control, any key with Alt or Ctrl: spent by any
                  // act while it is held
    };
    // Whether the window system marks a press as a repeat. Where it does not say (the toolkit
    // repeats keys itself), a press of a key recorded down and not released is taken for one.
    enum class Repeat { No, Yes, Unknown };
    // What led the program to act: a key, a click, or neither (a timer, the device, a wait's end).
    enum class Cause { Key, Click, Other };

    struct Limits {
        uint32_t doubleClickMs = 400; // a second press within this time of the first...
        int doubleClickDistance = 5;  // ...and this near it, in the events' own units
    };

    GestureRules() = default;
    explicit GestureRules(const Limits& limits) : limits_(limits) {}
    void SetLimits(const Limits& limits) { limits_ = limits; }

    // Each returns whether the event may reach the program's windows.
    bool KeyPressed(KeyCode key, KeyRole role, Repeat repeat);
    bool KeyReleased(KeyCode key);
    // time in milliseconds of the window system's clock (wraps); x, y on the screen.
    bool ButtonPressed(int button, uint32_t time, int x, int y);
    bool ButtonReleased(int button);

    // The program acted (opened or closed a window, changed the page, ended a wait): the acting keys
    // held now have done their part until released, and, when a click caused it, so has that click
    // (the second press of its double click reaches nothing).
    void Acted(Cause cause);
    // This key's press or repeat chose something itself (a menu item by its letter): its rest
    // reaches nothing, whatever its role, but a key that moves.
    void KeyActed(KeyCode key);
    // What the window system says is really down now (when the program gets the keyboard back): a
    // key recorded down that is up was released where this process could not see it.
    void KeysReallyDown(const std::function<bool(KeyCode)>& isDown);
    // The keyboard left the program's windows where the window system tells nothing of the keys
    // meanwhile: no key is held any more.
    void ForgetKeys() { keys_.clear(); }

    // What the rules hold now (for the tests): keys recorded down, and those spent.
    size_t KeysDown() const { return keys_.size(); }
    bool IsSpent(KeyCode key) const;

private:
    struct Key {
        KeyRole role = KeyRole::Types;
        bool spent = false; // acted: its repeats and release reach nothing
    };
    struct Press {
        bool valid = false;
        int button = 0;
        uint32_t time = 0;
        int x = 0, y = 0;
        bool acted = false; // a click-caused act came after it
    };

    Limits limits_;
    std::map<KeyCode, Key> keys_;
    Press lastPress_;
    uint32_t swallowedButtons_ = 0; // bit per button whose last press was refused: its release goes too
};
