// One gesture, one action: sequences of key and pointer events, each with whether it may reach the
// program's windows.
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/gesture_rules.h"

namespace {

using Role = GestureRules::KeyRole;
using Repeat = GestureRules::Repeat;
using Input = GestureRules::Input;

const GestureRules::KeyCode kReturn = 36, kSpace = 65, kDown = 116, kRight = 114, kBackSpace = 22, kA = 38,
                            kE = 26, kShift = 50;

enum class Kind {
    Press,       // key, role, repeat, time
    Release,     // key
    Acted,       // cause
    KeyActed,    // key
    FocusBack,   // the window system says which keys are down: `down`
    Forget,      // the keyboard left, nothing is told of it
    ButtonPress, // button, time, x (y = x)
    ButtonRelease,
    MultiPress, // the toolkit's double or triple press made from the press of button, time
};

struct Step {
    Kind kind;
    int a = 0; // key or button
    int role = 0;
    Repeat repeat = Repeat::No;
    uint32_t time = 0;
    int at = 0;
    bool reaches = true;
    std::set<int> down = {};
    Input cause = {};
};

Step Press(int key, Role role, bool reaches, uint32_t time = 0) {
    return {Kind::Press, key, static_cast<int>(role), Repeat::No, time, 0, reaches};
}
Step Again(int key, Role role, bool reaches, Repeat repeat = Repeat::Yes, uint32_t time = 0) {
    return {Kind::Press, key, static_cast<int>(role), repeat, time, 0, reaches};
}
Step Release(int key, bool reaches) {
    return {Kind::Release, key, 0, Repeat::No, 0, 0, reaches};
}
// The program acted, led by a key's press, a click, or nothing (a timer, the device).
Step ActKey(int key, uint32_t time = 0) {
    return {Kind::Acted, 0,  0,
            Repeat::No,  0,  0,
            true,        {}, Input::Key(static_cast<GestureRules::KeyCode>(key), time)};
}
Step ActClick(uint32_t time, int button = 1) {
    return {Kind::Acted, 0, 0, Repeat::No, 0, 0, true, {}, Input::Click(button, time)};
}
Step ActOther() {
    return {Kind::Acted};
}
Step KeyChose(int key) {
    return {Kind::KeyActed, key};
}
Step FocusBack(std::set<int> down) {
    return {Kind::FocusBack, 0, 0, Repeat::No, 0, 0, true, std::move(down)};
}
Step Forget() {
    return {Kind::Forget};
}
Step Click(uint32_t time, int at, bool reaches, int button = 1) {
    return {Kind::ButtonPress, button, 0, Repeat::No, time, at, reaches};
}
Step Unclick(bool reaches, int button = 1) {
    return {Kind::ButtonRelease, button, 0, Repeat::No, 0, 0, reaches};
}
Step Double(uint32_t time, bool reaches, int button = 1) {
    return {Kind::MultiPress, button, 0, Repeat::No, time, 0, reaches};
}

struct Case {
    const char* what;
    std::vector<Step> steps;
    GestureRules::Limits limits = {400, 5, 660, 40};
};

// Feeds one step to the rules; returns whether its event reached the program.
bool Feed(GestureRules& rules, const Step& step) {
    switch (step.kind) {
        case Kind::Press:
            return rules.KeyPressed(step.a, static_cast<Role>(step.role), step.repeat, step.time);
        case Kind::Release:
            return rules.KeyReleased(step.a);
        case Kind::Acted:
            rules.Acted(step.cause);
            return true;
        case Kind::KeyActed:
            rules.KeyActed(step.a);
            return true;
        case Kind::FocusBack:
            rules.KeyboardBack(std::vector<GestureRules::KeyCode>(step.down.begin(), step.down.end()));
            return true;
        case Kind::Forget:
            rules.ForgetKeys();
            return true;
        case Kind::ButtonPress:
            return rules.ButtonPressed(step.a, step.time, step.at, step.at);
        case Kind::ButtonRelease:
            return rules.ButtonReleased(step.a);
        case Kind::MultiPress:
            return rules.MultiPressReaches(step.a, step.time);
    }
    return true;
}

TEST(GestureRules, EachEventReachesTheProgramOnlyWhileItsGestureHasNotActed) {
    const Case cases[] = {
        {"a key's repeats reach the window while nothing acted",
         {Press(kReturn, Role::Acts, true), Again(kReturn, Role::Acts, true),
          Again(kReturn, Role::Acts, true), Release(kReturn, true)}},
        {"a hold at open or close: once the program acted, the rest of the key reaches nothing",
         {Press(kReturn, Role::Acts, true), ActKey(kReturn), Again(kReturn, Role::Acts, false),
          Again(kReturn, Role::Acts, false), Release(kReturn, false), Press(kReturn, Role::Acts, true),
          Release(kReturn, true)}},
        {"a key held through a wait, pressed while nothing took it: the wait's end spends it",
         {Press(kReturn, Role::Acts, true), ActOther(), Again(kReturn, Role::Acts, false),
          Release(kReturn, false)}},
        {"keys that move or edit are never spent: BackSpace in a field whose completion list shows",
         {Press(kBackSpace, Role::Moves, true), Again(kBackSpace, Role::Moves, true), ActKey(kBackSpace),
          Again(kBackSpace, Role::Moves, true), KeyChose(kBackSpace), Again(kBackSpace, Role::Moves, true),
          Release(kBackSpace, true)}},
        {"an arrow held in the menu bar moves from menu to menu",
         {Press(kRight, Role::Moves, true), ActKey(kRight), Again(kRight, Role::Moves, true), ActKey(kRight),
          Again(kRight, Role::Moves, true), Release(kRight, true)}},
        {"a character typed is spent only when it chose something itself, or led to an act",
         {Press(kA, Role::Types, true), ActOther(), ActKey(kReturn), Again(kA, Role::Types, true),
          Release(kA, true), Press(kE, Role::Types, true), KeyChose(kE), Again(kE, Role::Types, false),
          Release(kE, false), Press(kE, Role::Types, true, 500), ActKey(kE, 500),
          Again(kE, Role::Types, false), Release(kE, false)}},
        {"an act marks the press that led to it: a press made since is not spent by it",
         {Press(kA, Role::Types, true, 100), Release(kA, true), Press(kA, Role::Types, true, 900),
          ActKey(kA, 100), Again(kA, Role::Types, true, Repeat::Yes, 1560), Release(kA, true)}},
        {"a fresh press is never refused, whatever was recorded (its release went elsewhere)",
         {Press(kReturn, Role::Acts, true), ActKey(kReturn), Again(kReturn, Role::Acts, false),
          Press(kReturn, Role::Acts, true), Again(kReturn, Role::Acts, true)}},
        {"another key pressed meanwhile: the first's next press is a press",
         {Press(kReturn, Role::Acts, true), ActKey(kReturn), Press(kA, Role::Types, true),
          Again(kA, Role::Types, true), Release(kReturn, false), Release(kA, true),
          Press(kReturn, Role::Acts, true)}},
        {"a modifier is no key of the gesture",
         {Press(kReturn, Role::Acts, true), ActKey(kReturn), Press(kShift, Role::Modifier, true),
          Again(kReturn, Role::Acts, false), Release(kShift, true), Release(kReturn, false)}},
        {"keys pressed after the act are not spent by it",
         {ActKey(kReturn), Press(kReturn, Role::Acts, true), Again(kReturn, Role::Acts, true),
          Release(kReturn, true)}},
        {"a repeat of a press never seen (held in from another program) reaches nothing, nor its release",
         {Again(kSpace, Role::Acts, false), Again(kSpace, Role::Acts, false), Release(kSpace, false),
          Press(kSpace, Role::Acts, true), Release(kSpace, true), Again(kDown, Role::Moves, false),
          Release(kDown, false)}},
        {"a lost release: found up when the program gets the keyboard back, the key is forgotten",
         {Press(kReturn, Role::Acts, true), ActKey(kReturn), FocusBack({}), Release(kReturn, true),
          Again(kReturn, Role::Acts, true, Repeat::Unknown)}},
        {"focus back with the key still down keeps the hold",
         {Press(kReturn, Role::Acts, true), ActKey(kReturn), FocusBack({kReturn}),
          Again(kReturn, Role::Acts, false), Release(kReturn, false)}},
        {"no mark: presses on the window system's repeat schedule are repeats",
         {Press(kReturn, Role::Acts, true, 1000), ActKey(kReturn, 1000),
          Again(kReturn, Role::Acts, false, Repeat::Unknown, 1660),
          Again(kReturn, Role::Acts, false, Repeat::Unknown, 1700),
          Again(kReturn, Role::Acts, false, Repeat::Unknown, 1790), Release(kReturn, false)}},
        {"no mark: a release taken by another client's grab leaves the next press a press",
         {Press(kReturn, Role::Acts, true, 1000), ActKey(kReturn, 1000),
          Press(kReturn, Role::Acts, true, 1300), ActKey(kReturn, 1300),
          Press(kReturn, Role::Acts, true, 2500), Release(kReturn, true)}},
        {"no mark and no repeat on the window system: every press is a press",
         {Press(kReturn, Role::Acts, true, 1000), ActKey(kReturn, 1000),
          Again(kReturn, Role::Acts, true, Repeat::Unknown, 1660), Release(kReturn, true)},
         {400, 5, 0, 0}},
        {"no mark: the keyboard leaving ends the hold",
         {Press(kReturn, Role::Acts, true, 1000), ActKey(kReturn, 1000), Forget(),
          Again(kReturn, Role::Acts, true, Repeat::Unknown, 1660), Release(kReturn, true)}},
        {"a release of a key never seen pressed passes",
         {Release(kReturn, true), Press(kReturn, Role::Acts, true)}},
        {"a double click whose first click acted: the second press and its release reach nothing",
         {Click(1000, 10, true), Unclick(true), ActClick(1050), Click(1100, 12, false), Unclick(false),
          Click(1250, 10, false), Unclick(false), Click(1500, 10, true), Unclick(true)}},
        {"a late act (a row opened after its pause) marks the click that asked, its second press already "
         "taken: the third reaches nothing",
         {Click(1000, 10, true), Unclick(true), Click(1120, 10, true), Unclick(true), ActClick(1060),
          Click(1240, 10, false), Unclick(false)}},
        {"a double click whose first click did not act (it only closed a menu) is a double click",
         {Click(1000, 10, true), Unclick(true), Click(1100, 10, true), Double(1100, true), Unclick(true)}},
        {"the toolkit's double press handed on after the first click's late act reaches nothing",
         {Click(1000, 10, true), Unclick(true), Click(1120, 10, true), ActClick(1060), Double(1120, false),
          Unclick(true), Click(5000, 10, true), Double(5000, true)}},
        {"an act caused by a key, a timer or the device is not the click's",
         {Click(1000, 10, true), Unclick(true), ActKey(kReturn, 1010), ActOther(), Click(1250, 10, true),
          Unclick(true)}},
        {"an act inside a nested loop run from click A's handler is A's, not that of click B made meanwhile",
         {Click(1000, 10, true), Unclick(true), Click(1100, 200, true), Unclick(true), ActClick(1050),
          Click(1250, 200, true), Unclick(true)}},
        {"a refused press whose release never came: the next press starts afresh",
         {Click(1000, 10, true), ActClick(1000), Unclick(true), Click(1100, 10, false), Click(3000, 10, true),
          Unclick(true)}},
        {"a second click too late or too far away is a click",
         {Click(1000, 10, true), Unclick(true), ActClick(1050), Click(1401, 10, true), Unclick(true),
          ActClick(1450), Click(1500, 16, true), Unclick(true)}},
        {"an act before the first click spends nothing of it",
         {ActClick(900), Click(1000, 10, true), Unclick(true), Click(1100, 10, true), Unclick(true)}},
        {"another button, or the wheel, is not the double click's second press",
         {Click(1000, 10, true), ActClick(1000), Click(1050, 10, true, 3), Unclick(true, 3),
          Click(1060, 10, true, 4), Unclick(true, 4), Unclick(true)}},
        {"an act led by another button's click marks nothing of this one",
         {Click(1000, 10, true), Unclick(true), ActClick(1050, 3), Click(1100, 10, true), Unclick(true)}},
        {"the clock wraps between the two presses",
         {Click(0xFFFFFFF0u, 10, true), ActClick(0xFFFFFFF0u), Click(40, 10, false), Unclick(false)}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        GestureRules rules(one.limits);
        int index = 0;
        for (const Step& step : one.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            EXPECT_EQ(Feed(rules, step), step.reaches);
        }
    }
}

// Which keys move or edit, type, or act.
TEST(GestureRules, EachKeyHasItsRole) {
    const struct {
        uint32_t key;
        bool ctrlOrAlt, modifier, focusTakesText;
        Role role;
    } keys[] = {
        {KeySymbol::Left, false, false, false, Role::Moves},
        {KeySymbol::KeypadDown, false, false, false, Role::Moves},
        {KeySymbol::PageDown, false, false, true, Role::Moves},
        {KeySymbol::BackSpace, false, false, true, Role::Moves},
        {KeySymbol::Delete, false, false, true, Role::Moves},
        {KeySymbol::Tab, false, false, false, Role::Moves},
        {KeySymbol::LeftTab, false, false, false, Role::Moves},
        {KeySymbol::Right, true, false, false, Role::Moves}, // Alt+Right moves too
        {KeySymbol::Return, false, false, false, Role::Acts},
        {KeySymbol::Return, false, false, true, Role::Acts},
        {KeySymbol::KeypadEnter, false, false, false, Role::Acts},
        {KeySymbol::Escape, false, false, true, Role::Acts},
        {KeySymbol::Space, false, false, false, Role::Acts},
        {KeySymbol::Space, false, false, true, Role::Types},
        {KeySymbol::KeypadSpace, false, false, true, Role::Types},
        {'f', false, false, true, Role::Types},
        {'f', false, false, false, Role::Types},
        {'f', true, false, false, Role::Acts}, // Alt+F opens the File menu
        {'q', true, false, true, Role::Acts},
        {0xffe1 /* Shift_L */, false, true, false, Role::Modifier},
        {0xffe9 /* Alt_L */, true, true, false, Role::Modifier},
    };
    for (const auto& one : keys)
        EXPECT_EQ(RoleOfKey(one.key, one.ctrlOrAlt, one.modifier, one.focusTakesText), one.role)
            << std::hex << one.key << (one.ctrlOrAlt ? " with Ctrl or Alt" : "")
            << (one.focusTakesText ? " in a field" : "");
}

// Keys released where the process never saw it leave no record behind once pressed again here.
TEST(GestureRules, KeysLeaveNoRecordOnceReleased) {
    GestureRules rules;
    for (GestureRules::KeyCode key : {kReturn, kSpace, kDown})
        rules.KeyPressed(key, key == kDown ? Role::Moves : Role::Acts, Repeat::No, 0);
    rules.Acted(Input::Key(kReturn, 0));
    EXPECT_TRUE(rules.IsSpent(kReturn) && rules.IsSpent(kSpace));
    EXPECT_FALSE(rules.IsSpent(kDown));
    for (GestureRules::KeyCode key : {kReturn, kSpace, kDown})
        rules.KeyReleased(key);
    EXPECT_EQ(rules.KeysDown(), 0u);
    rules.KeyPressed(kShift, Role::Modifier, Repeat::No, 0);
    EXPECT_EQ(rules.KeysDown(), 0u) << "a modifier is recorded";
}

// What the window system does, played many times over, against what the user meant:
// - keys pressed here or in another program, the last one pressed repeating on the server's
//   schedule while down, released here or taken by another client's grab, the keyboard leaving and
//   coming back; with the server's repeat marks, or without any (core events);
// - clicks of three buttons at places near and far, soon and late;
// - acts led by a key's press, a click, or nothing, named by the input that led to them.
// Every event must reach the program exactly when the user's gesture has not acted.
TEST(GestureRules, EachEventReachesTheProgramExactlyWhileItsGestureHasNotActed) {
    const GestureRules::KeyCode keys[] = {kReturn, kSpace, kRight, kBackSpace, kA, kE};
    const auto roleOf = [](GestureRules::KeyCode key) {
        return key == kRight || key == kBackSpace ? Role::Moves
               : key == kA || key == kE           ? Role::Types
                                                  : Role::Acts;
    };
    const GestureRules::Limits limits{400, 5, 500, 40};
    // Within the double-click distance, or well outside it.
    const int places[] = {10, 13, 15, 16, 200};
    std::mt19937 random(20261214);
    int refusedRepeats = 0, refusedClicks = 0, freshPresses = 0;
    for (int run = 0; run < 1500; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        GestureRules rules(limits);
        // The server marks its repeats (XInput2); or nothing does (core events), and its repeat timing
        // tells; or the toolkit repeats keys itself and knows its own (Wayland).
        enum Mode { Marked, Unmarked, Toolkit } mode = static_cast<Mode>(run % 3);
        const bool marked = mode != Unmarked;
        uint32_t time = random();

        // What the user did, and what of it the program should see.
        struct HeldKey {
            bool seenPress = false; // its press reached this program
            bool spent = false;     // an act came for it while held
            uint32_t last = 0;      // its press or last repeat
            uint32_t pressed = 0;
            bool repeated = false;
            bool throughBack = false; // held as the keyboard came back
        };
        std::map<GestureRules::KeyCode, HeldKey> held;      // physically down
        std::map<GestureRules::KeyCode, uint32_t> lastHere; // last event of a key seen here
        std::set<GestureRules::KeyCode> lostRelease, releasedElsewhere;
        int repeating = -1; // the key that repeats: the last pressed, while down
        bool keyboardHere = true;
        std::vector<Input> inputs; // inputs that reached the program, to name as causes

        struct Gesture {
            int button = 0;
            uint32_t time = 0;
            int at = 0;
            bool acted = false;
        };
        std::vector<Gesture> gestures;
        std::vector<std::pair<uint32_t, size_t>> presses; // time, gesture (every press of a click button)
        std::vector<int> pressButton;
        bool buttonRefused[4] = {};

        std::string log = "mode " + std::to_string(mode);
        // The repeats the server sends until `until`.
        const auto repeatUntil = [&](uint32_t until) {
            for (int guard = 0; guard < 64 && repeating >= 0; ++guard) {
                const GestureRules::KeyCode key = keys[repeating];
                auto found = held.find(key);
                if (found == held.end()) return;
                HeldKey& k = found->second;
                const uint32_t due = k.last + (k.repeated ? limits.repeatIntervalMs : limits.repeatDelayMs);
                if (static_cast<int32_t>(until - due) < 0) return;
                // A loaded server stamps a repeat late, never early.
                const uint32_t at = due + static_cast<uint32_t>(random() % 30);
                k.last = at;
                k.repeated = true;
                log += " r" + std::to_string(key);
                // The toolkit repeats no key pressed before the keyboard came.
                if (!keyboardHere || (mode == Toolkit && !k.seenPress)) continue;
                const bool reached =
                    rules.KeyPressed(key, roleOf(key), marked ? Repeat::Yes : Repeat::Unknown, at);
                // A key held in from another program reaches nothing until pressed anew.
                const bool expected = k.seenPress && !k.spent;
                EXPECT_EQ(reached, expected)
                    << "a repeat of key " << key << (k.seenPress ? "" : " pressed elsewhere")
                    << (k.spent ? " that acted" : " that did not act") << log;
                if (!reached) ++refusedRepeats;
                if (reached) inputs.push_back(Input::Key(key, at));
                lastHere[key] = at;
            }
        };
        const auto act = [&](const Input& cause) {
            rules.Acted(cause);
            for (auto& one : held)
                if (one.second.seenPress && roleOf(one.first) == Role::Acts) one.second.spent = true;
            if (cause.kind == Input::Kind::Key) {
                auto found = held.find(cause.code);
                if (found != held.end() && found->second.seenPress && roleOf(cause.code) != Role::Moves &&
                    static_cast<int32_t>(cause.time - found->second.pressed) >= 0)
                    found->second.spent = true;
            } else if (cause.kind == Input::Kind::Click) {
                for (size_t i = presses.size(); i-- > 0;)
                    if (pressButton[i] == cause.code &&
                        static_cast<int32_t>(cause.time - presses[i].first) >= 0) {
                        gestures[presses[i].second].acted = true;
                        break;
                    }
            }
        };

        for (int step = 0; step < 80; ++step) {
            log += " s" + std::to_string(step);
            const uint32_t next = time + static_cast<uint32_t>(random() % 300);
            repeatUntil(next);
            time = next;
            const int what = static_cast<int>(random() % 12);
            const int k = static_cast<int>(random() % 6);
            const GestureRules::KeyCode key = keys[k];
            log += ":" + std::to_string(what) + "/" + std::to_string(key);
            switch (what) {
                case 0:
                case 1: { // a fresh press, here or in another program
                    // Not told apart by any window system: a key whose last release here was not seen,
                    // pressed again in another program and still held as the keyboard comes back.
                    if (held.count(key) ||
                        (!keyboardHere && (releasedElsewhere.count(key) || lostRelease.count(key))))
                        break;
                    // A press after a release taken elsewhere comes long after: a grab ends late.
                    if (lostRelease.count(key) && lastHere.count(key) &&
                        static_cast<int32_t>(time - lastHere[key]) < 1000)
                        time = lastHere[key] + 1000 + static_cast<uint32_t>(random() % 500);
                    lostRelease.erase(key);
                    held[key] = HeldKey{keyboardHere, false, time, time, false, false};
                    repeating = k;
                    if (!keyboardHere) break;
                    ++freshPresses;
                    EXPECT_TRUE(
                        rules.KeyPressed(key, roleOf(key), marked ? Repeat::No : Repeat::Unknown, time))
                        << "a fresh press of key " << key;
                    inputs.push_back(Input::Key(key, time));
                    lastHere[key] = time;
                    break;
                }
                case 2: { // released
                    auto found = held.find(key);
                    if (found == held.end()) break;
                    const HeldKey k = found->second;
                    held.erase(found);
                    if (!keyboardHere) {
                        releasedElsewhere.insert(key);
                        break;
                    }
                    // Taken by another client's grab. Unmarked, a key held as the keyboard came back and
                    // then released to a grab is not told from one still held.
                    if (random() % 3 == 0 && !(mode == Unmarked && k.throughBack)) {
                        lostRelease.insert(key);
                        break;
                    }
                    EXPECT_EQ(rules.KeyReleased(key), k.seenPress ? !k.spent : mode == Toolkit)
                        << "release of " << key << log;
                    lastHere[key] = time;
                    break;
                }
                case 3: // the keyboard goes to another program
                    keyboardHere = false;
                    break;
                case 4: // and comes back: the server says which keys are down
                    if (keyboardHere) break;
                    keyboardHere = true;
                    releasedElsewhere.clear();
                    if (mode == Toolkit) {
                        rules.ForgetKeys();
                        for (auto& one : held)
                            one.second.seenPress = false;
                    } else {
                        std::vector<GestureRules::KeyCode> down;
                        for (auto& one : held) {
                            down.push_back(one.first);
                            one.second.throughBack = true;
                        }
                        rules.KeyboardBack(down);
                    }
                    for (GestureRules::KeyCode one : keys)
                        if (!held.count(one)) lostRelease.erase(one);
                    break;
                case 5: { // a click
                    if (!keyboardHere) break;
                    const int button = 1 + static_cast<int>(random() % 3);
                    const int at = places[random() % 5];
                    // The next press of a gesture: same button, within the time and the distance of its
                    // first press, the last press being of it.
                    size_t gesture = gestures.size();
                    if (!presses.empty()) {
                        const Gesture& last = gestures[presses.back().second];
                        if (last.button == button && time - last.time <= limits.doubleClickMs &&
                            std::abs(at - last.at) <= limits.doubleClickDistance)
                            gesture = presses.back().second;
                    }
                    if (gesture == gestures.size()) gestures.push_back(Gesture{button, time, at, false});
                    presses.emplace_back(time, gesture);
                    pressButton.push_back(button);
                    const bool reached = rules.ButtonPressed(button, time, at, at);
                    EXPECT_EQ(reached, !gestures[gesture].acted)
                        << "a press of button " << button << " at " << at << ", "
                        << time - gestures[gesture].time << " ms after its gesture's first press at "
                        << gestures[gesture].at;
                    if (!reached) ++refusedClicks;
                    buttonRefused[button] = !reached;
                    if (reached) inputs.push_back(Input::Click(button, time));
                    // A quick second press of a double click.
                    if (random() % 2) time += static_cast<uint32_t>(random() % 150);
                    break;
                }
                case 6: { // its release
                    const int button = 1 + static_cast<int>(random() % 3);
                    EXPECT_EQ(rules.ButtonReleased(button), !buttonRefused[button])
                        << "release of " << button;
                    if (!buttonRefused[button]) inputs.push_back(Input::Click(button, time));
                    buttonRefused[button] = false;
                    break;
                }
                case 7:
                case 8: // an act led by one of the inputs that reached, often a recent one
                    if (inputs.empty()) break;
                    act(inputs[inputs.size() - 1 - random() % std::min<size_t>(inputs.size(), 3)]);
                    break;
                case 9: // an act of a timer or the device
                    act(Input{});
                    break;
                case 10: { // a letter chose a menu item
                    rules.KeyActed(key);
                    auto found = held.find(key);
                    if (found != held.end() && found->second.seenPress && roleOf(key) != Role::Moves)
                        found->second.spent = true;
                    break;
                }
                case 11: // a wheel click never counts
                    EXPECT_TRUE(rules.ButtonPressed(4, time, 10, 10));
                    EXPECT_TRUE(rules.ButtonReleased(4));
                    break;
            }
        }
    }
    // The generator reaches every rule.
    EXPECT_GT(refusedRepeats, 0);
    EXPECT_GT(refusedClicks, 0);
    EXPECT_GT(freshPresses, 0);
}

} // namespace
