// One gesture, one action. A key held down repeats, and a quick second click is part of a double
// click: once the key or the click has acted (opened or closed a dialog, left a page, chose a menu
// item, popped a choice), the rest of it must reach nothing, neither what it opened nor what lies
// beneath what it closed. These are the decisions, free of any toolkit: the window system's layer
// feeds them its events and drops those they refuse.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

class GestureRules {
public:
    using KeyCode = uint16_t;
    // The top-level window an event arrived in; only compared.
    using WindowId = const void*;

    struct Limits {
        uint32_t doubleClickMs = 400; // a second press within this time of the first...
        int doubleClickDistance = 5;  // ...and this near it, in the events' own units
    };

    GestureRules() = default;
    explicit GestureRules(const Limits& limits) : limits_(limits) {}
    void SetLimits(const Limits& limits) { limits_ = limits; }

    // Each returns whether the event may reach the program's windows.
    bool KeyPressed(KeyCode key, bool isModifier, WindowId window);
    bool KeyReleased(KeyCode key);
    // time in milliseconds of the window system's clock (wraps); x, y on the screen.
    bool ButtonPressed(int button, uint32_t time, int x, int y);
    bool ButtonReleased(int button);

    // The program acted on what the user is doing: the keys down now have done their part until
    // released, and so has the last click (its double click's second press reaches nothing).
    void Acted();
    // What the window system says is really down now (when the program gets the keyboard back, or
    // a hold begins): a key recorded down that is up was released where this process could not
    // see it, so its next press is a new press, not a repeat.
    void KeysReallyDown(const std::function<bool(KeyCode)>& isDown);

    // What the rules hold now (for the tests): keys recorded down, and those spent.
    size_t KeysDown() const { return keys_.size(); }
    bool IsSpent(KeyCode key) const;

private:
    struct Key {
        WindowId window = nullptr;  // where its first press went
        bool spent = false;         // acted: its repeats and release reach nothing
        bool repeating = true;      // the window system still repeats it (only the last key pressed)
        bool releaseUnseen = false; // found up: its release went elsewhere or is on its way
    };
    struct Press {
        bool valid = false;
        int button = 0;
        uint32_t time = 0;
        int x = 0, y = 0;
        bool acted = false; // the program acted after it
    };

    Limits limits_;
    std::map<KeyCode, Key> keys_;
    Press lastPress_;
    uint32_t swallowedButtons_ = 0; // bit per button whose press was refused: its release goes too
};
