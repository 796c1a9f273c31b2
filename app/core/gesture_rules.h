// One gesture, one action. A key held down repeats, and a quick second click is part of a double
// click: once the key or the click has acted (opened or closed a dialog, left a page, chose a menu
// item), the rest of it must reach nothing, neither what it opened nor what lies beneath what it
// closed. Nothing else is ever refused: a key's fresh press, the repeats of a key that moves or
// edits, a click whose gesture did not act. These are the decisions, free of any toolkit: the
// window system's layer feeds them its events and drops those they refuse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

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
    // Whether the window system marks a press as a repeat. Where it does not say, the repeat timing
    // the window system gave (Limits) decides.
    enum class Repeat { No, Yes, Unknown };

    // One thing the user did: a key's press (or a repeat of it) or a pointer button's press or
    // release, as the window system stamped it. An act names the input that led to it; the input of
    // nothing (a timer or the device acted) is Kind::None.
    struct Input {
        enum class Kind : uint8_t { None, Key, Click };
        Kind kind = Kind::None;
        uint16_t code = 0; // the key, or the button
        uint32_t time = 0; // milliseconds of the window system's clock (wraps)

        static Input Key(KeyCode key, uint32_t time) { return Input{Kind::Key, key, time}; }
        static Input Click(int button, uint32_t time) {
            return Input{Kind::Click, static_cast<uint16_t>(button), time};
        }
        bool operator==(const Input& other) const {
            return kind == other.kind && code == other.code && time == other.time;
        }
        bool operator!=(const Input& other) const { return !(*this == other); }
    };

    struct Limits {
        uint32_t doubleClickMs = 400; // a press within this time of its gesture's first press...
        int doubleClickDistance = 5;  // ...and this near it, in the events' own units
        // The window system's own key repeat: the first repeat comes this long after the press, the
        // next ones this far apart. 0: it repeats no key.
        uint32_t repeatDelayMs = 0;
        uint32_t repeatIntervalMs = 0;
    };

    GestureRules() = default;
    explicit GestureRules(const Limits& limits) : limits_(limits) {}
    void SetLimits(const Limits& limits) { limits_ = limits; }
    const Limits& GetLimits() const { return limits_; }

    // Each returns whether the event may reach the program's windows. Times as in Input.
    bool KeyPressed(KeyCode key, KeyRole role, Repeat repeat, uint32_t time);
    bool KeyReleased(KeyCode key);
    // x, y on the screen.
    bool ButtonPressed(int button, uint32_t time, int x, int y);
    bool ButtonReleased(int button);
    // The toolkit's own double or triple press, made from the press of that button and time: it
    // reaches nothing once that press's gesture has acted (the toolkit may hand it on after an act
    // that came between).
    bool MultiPressReaches(int button, uint32_t time) const;

    // The program acted (opened or closed a window, changed the page, ended a wait), led to it by
    // cause: that click's gesture has acted (its next presses reach nothing), and so has that key
    // (its repeats and release reach nothing). The acting keys held now reach nothing more either:
    // what they were pressed for is gone.
    void Acted(const Input& cause);
    // This key's press or repeat chose something itself (a menu item by its letter): its rest
    // reaches nothing, whatever its role, but a key that moves.
    void KeyActed(KeyCode key);
    // What the window system says is really down now, as the program gets the keyboard back: a key
    // recorded down that is up was released where this process could not see it, and a key down
    // that was never seen pressed here was pressed for another program.
    void KeyboardBack(const std::vector<KeyCode>& down);
    // The keyboard left the program's windows where the window system tells nothing of the keys
    // meanwhile: no key is held any more.
    void ForgetKeys() { keys_.clear(); }

    // What the rules hold now: keys recorded down, and those spent.
    size_t KeysDown() const { return keys_.size(); }
    bool IsDown(KeyCode key) const { return keys_.count(key) != 0; }
    bool IsSpent(KeyCode key) const;

private:
    struct Key {
        KeyRole role = KeyRole::Types;
        bool spent = false;   // acted: its repeats and release reach nothing
        uint32_t pressed = 0; // its press
        uint32_t last = 0;    // its press or its last repeat
        bool repeated = false;
        // Down as the keyboard came back, not released since: its next event here is a repeat, on a
        // schedule that went on while the keyboard was away.
        bool resumes = false;
        bool stopped = false; // another key was pressed since: this one repeats no more
    };
    struct Press {
        bool valid = false;
        int button = 0;
        uint32_t time = 0;
        uint32_t gesture = 0; // the presses of one double or triple click share it
    };
    struct Gesture {
        uint32_t id = 0;
        int button = 0;
        uint32_t time = 0; // its first press, from which the rest is timed
        int x = 0, y = 0;
        bool acted = false;
    };

    bool RepeatByTiming(const Key& key, uint32_t time) const;
    Gesture* FindGesture(uint32_t id);
    const Gesture* FindGesture(uint32_t id) const;

    Limits limits_;
    std::map<KeyCode, Key> keys_;
    // The last presses, newest last: an act comes late, after later presses (a row opened after its
    // pause), and names the press that led to it.
    std::array<Press, 8> presses_{};
    std::array<Gesture, 8> gestures_{};
    uint32_t nextGesture_ = 1;
    uint32_t swallowedButtons_ = 0; // bit per button whose last press was refused: its release goes too
};

// Key symbols as the window system names them (X11 keysyms, which GDK's key values are).
namespace KeySymbol {
enum : uint32_t {
    Tab = 0xff09,
    LeftTab = 0xfe20, // Shift+Tab
    BackSpace = 0xff08,
    Return = 0xff0d,
    Escape = 0xff1b,
    Delete = 0xffff,
    Home = 0xff50,
    Left = 0xff51,
    Up = 0xff52,
    Right = 0xff53,
    Down = 0xff54,
    PageUp = 0xff55,
    PageDown = 0xff56,
    End = 0xff57,
    Space = 0x0020,
    KeypadSpace = 0xff80,
    KeypadTab = 0xff89,
    KeypadEnter = 0xff8d,
    KeypadHome = 0xff95,
    KeypadLeft = 0xff96,
    KeypadUp = 0xff97,
    KeypadRight = 0xff98,
    KeypadDown = 0xff99,
    KeypadPageUp = 0xff9a,
    KeypadPageDown = 0xff9b,
    KeypadEnd = 0xff9c,
    KeypadDelete = 0xff9f,
    IsoEnter = 0xfe34,
};
}

// What a key does where it goes: its symbol, whether Ctrl or Alt is held (mnemonics and
// accelerators), whether it is a modifier itself, and whether the control with the keyboard takes
// text (where Space is a character).
GestureRules::KeyRole RoleOfKey(uint32_t keySym, bool ctrlOrAlt, bool isModifier, bool focusTakesText);
