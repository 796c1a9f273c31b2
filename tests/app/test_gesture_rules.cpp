// One gesture, one action: sequences of key and pointer events, each with whether it may reach the
// program's windows.
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/gesture_rules.h"

namespace {

using Role = GestureRules::KeyRole;
using Repeat = GestureRules::Repeat;
using Cause = GestureRules::Cause;

const GestureRules::KeyCode kReturn = 36, kSpace = 65, kDown = 116, kRight = 114, kBackSpace = 22, kA = 38,
                            kE = 26, kShift = 50;

enum class Kind {
    Press,       // key, role, repeat
    Release,     // key
    Acted,       // cause
    KeyActed,    // key
    FocusBack,   // the window system says which keys are down: `down`
    Forget,      // the keyboard left, nothing is told of it
    ButtonPress, // button, time, x (y = x)
    ButtonRelease,
};

struct Step {
    Kind kind;
    int a = 0; // key or button
    int b = 0; // time, or role
    int c = 0; // x and y, or repeat
    bool reaches = true;
    std::set<int> down = {};
    Cause cause = Cause::Other;
};

Step Press(int key, Role role, bool reaches) {
    return {Kind::Press, key, static_cast<int>(role), static_cast<int>(Repeat::No), reaches};
}
Step Again(int key, Role role, bool reaches, Repeat repeat = Repeat::Yes) {
    return {Kind::Press, key, static_cast<int>(role), static_cast<int>(repeat), reaches};
}
Step Release(int key, bool reaches) {
    return {Kind::Release, key, 0, 0, reaches};
}
Step Act(Cause cause = Cause::Other) {
    return {Kind::Acted, 0, 0, 0, true, {}, cause};
}
Step KeyChose(int key) {
    return {Kind::KeyActed, key};
}
Step FocusBack(std::set<int> down) {
    return {Kind::FocusBack, 0, 0, 0, true, std::move(down)};
}
Step Forget() {
    return {Kind::Forget};
}
Step Click(int time, int at, bool reaches, int button = 1) {
    return {Kind::ButtonPress, button, time, at, reaches};
}
Step Unclick(bool reaches, int button = 1) {
    return {Kind::ButtonRelease, button, 0, 0, reaches};
}

struct Case {
    const char* what;
    std::vector<Step> steps;
};

// Feeds one step to the rules; returns whether its event reached the program.
bool Feed(GestureRules& rules, const Step& step) {
    switch (step.kind) {
        case Kind::Press:
            return rules.KeyPressed(step.a, static_cast<Role>(step.b), static_cast<Repeat>(step.c));
        case Kind::Release:
            return rules.KeyReleased(step.a);
        case Kind::Acted:
            rules.Acted(step.cause);
            return true;
        case Kind::KeyActed:
            rules.KeyActed(step.a);
            return true;
        case Kind::FocusBack:
            rules.KeysReallyDown([&](GestureRules::KeyCode key) { return step.down.count(key) > 0; });
            return true;
        case Kind::Forget:
            rules.ForgetKeys();
            return true;
        case Kind::ButtonPress:
            return rules.ButtonPressed(step.a, static_cast<uint32_t>(step.b), step.c, step.c);
        case Kind::ButtonRelease:
            return rules.ButtonReleased(step.a);
    }
    return true;
}

TEST(GestureRules, EachEventReachesTheProgramOnlyWhileItsGestureHasNotActed) {
    const Case cases[] = {
        {"a key's repeats reach the window while nothing acted",
         {Press(kReturn, Role::Acts, true), Again(kReturn, Role::Acts, true),
          Again(kReturn, Role::Acts, true), Release(kReturn, true)}},
        {"a hold at open or close: once the program acted, the rest of the key reaches nothing",
         {Press(kReturn, Role::Acts, true), Act(Cause::Key), Again(kReturn, Role::Acts, false),
          Again(kReturn, Role::Acts, false), Release(kReturn, false), Press(kReturn, Role::Acts, true),
          Release(kReturn, true)}},
        {"a key held through a wait, pressed while nothing took it: the wait's end spends it",
         {Press(kReturn, Role::Acts, true), Act(Cause::Other), Again(kReturn, Role::Acts, false),
          Release(kReturn, false)}},
        {"keys that move or edit are never spent: BackSpace in a field whose completion list shows",
         {Press(kBackSpace, Role::Moves, true), Again(kBackSpace, Role::Moves, true), Act(Cause::Key),
          Again(kBackSpace, Role::Moves, true), KeyChose(kBackSpace), Again(kBackSpace, Role::Moves, true),
          Release(kBackSpace, true)}},
        {"an arrow held in the menu bar moves from menu to menu",
         {Press(kRight, Role::Moves, true), Act(Cause::Key), Again(kRight, Role::Moves, true),
          Act(Cause::Key), Again(kRight, Role::Moves, true), Release(kRight, true)}},
        {"a character typed is spent only when it chose something itself",
         {Press(kA, Role::Types, true), Act(Cause::Other), Again(kA, Role::Types, true), Release(kA, true),
          Press(kE, Role::Types, true), KeyChose(kE), Act(Cause::Key), Again(kE, Role::Types, false),
          Release(kE, false)}},
        {"a fresh press is never refused, whatever was recorded (its release went elsewhere)",
         {Press(kReturn, Role::Acts, true), Act(Cause::Key), Again(kReturn, Role::Acts, false),
          Press(kReturn, Role::Acts, true), Again(kReturn, Role::Acts, true)}},
        {"another key pressed meanwhile: the first's next press is a press",
         {Press(kReturn, Role::Acts, true), Act(Cause::Key), Press(kA, Role::Types, true),
          Again(kA, Role::Types, true), Release(kReturn, false), Release(kA, true),
          Press(kReturn, Role::Acts, true)}},
        {"a modifier is no key of the gesture",
         {Press(kReturn, Role::Acts, true), Act(Cause::Key), Press(kShift, Role::Modifier, true),
          Again(kReturn, Role::Acts, false), Release(kShift, true), Release(kReturn, false)}},
        {"keys pressed after the act are not spent by it",
         {Act(Cause::Key), Press(kReturn, Role::Acts, true), Again(kReturn, Role::Acts, true),
          Release(kReturn, true)}},
        {"a repeat of a press never seen (it went to another program) reaches the window until it acts",
         {Again(kSpace, Role::Acts, true), Act(Cause::Key), Again(kSpace, Role::Acts, false),
          Release(kSpace, false)}},
        {"a lost release: found up when the program gets the keyboard back, the key is forgotten",
         {Press(kReturn, Role::Acts, true), Act(Cause::Key), FocusBack({}), Release(kReturn, true),
          Again(kReturn, Role::Acts, true, Repeat::Unknown)}},
        {"focus back with the key still down keeps the hold",
         {Press(kReturn, Role::Acts, true), Act(Cause::Key), FocusBack({kReturn}),
          Again(kReturn, Role::Acts, false), Release(kReturn, false)}},
        {"unknown repeats: a press not yet released is a repeat; the keyboard leaving ends it",
         {Again(kReturn, Role::Acts, true, Repeat::Unknown), Act(Cause::Key),
          Again(kReturn, Role::Acts, false, Repeat::Unknown), Forget(),
          Again(kReturn, Role::Acts, true, Repeat::Unknown), Release(kReturn, true),
          Again(kReturn, Role::Acts, true, Repeat::Unknown)}},
        {"a release of a key never seen pressed passes",
         {Release(kReturn, true), Press(kReturn, Role::Acts, true)}},
        {"a double click whose first click acted: the second press and its release reach nothing",
         {Click(1000, 10, true), Unclick(true), Act(Cause::Click), Click(1100, 12, false), Unclick(false),
          Click(1250, 10, false), Unclick(false), Click(1500, 10, true), Unclick(true)}},
        {"a double click whose first click did not act (it only closed a menu) is a double click",
         {Click(1000, 10, true), Unclick(true), Click(1100, 10, true), Unclick(true)}},
        {"an act caused by a key, a timer or the device is not the click's",
         {Click(1000, 10, true), Unclick(true), Act(Cause::Key), Act(Cause::Other), Click(1250, 10, true),
          Unclick(true)}},
        {"a refused press whose release never came: the next press starts afresh",
         {Click(1000, 10, true), Act(Cause::Click), Unclick(true), Click(1100, 10, false),
          Click(3000, 10, true), Unclick(true)}},
        {"a second click too late or too far away is a click",
         {Click(1000, 10, true), Unclick(true), Act(Cause::Click), Click(1401, 10, true), Unclick(true),
          Act(Cause::Click), Click(1500, 16, true), Unclick(true)}},
        {"an act before the first click spends nothing of it",
         {Act(Cause::Click), Click(1000, 10, true), Unclick(true), Click(1100, 10, true), Unclick(true)}},
        {"another button, or the wheel, is not the double click's second press",
         {Click(1000, 10, true), Act(Cause::Click), Click(1050, 10, true, 3), Unclick(true, 3),
          Click(1060, 10, true, 4), Unclick(true, 4), Unclick(true)}},
        {"the clock wraps between the two presses",
         {Click(static_cast<int>(0xFFFFFFF0u), 10, true), Act(Cause::Click), Click(40, 10, false),
          Unclick(false)}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        GestureRules rules(GestureRules::Limits{400, 5});
        int index = 0;
        for (const Step& step : one.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            EXPECT_EQ(Feed(rules, step), step.reaches);
        }
    }
}

// Keys released where the process never saw it leave no record behind once pressed again here.
TEST(GestureRules, KeysLeaveNoRecordOnceReleased) {
    GestureRules rules;
    for (GestureRules::KeyCode key : {kReturn, kSpace, kDown})
        rules.KeyPressed(key, key == kDown ? Role::Moves : Role::Acts, Repeat::No);
    rules.Acted(Cause::Key);
    EXPECT_TRUE(rules.IsSpent(kReturn) && rules.IsSpent(kSpace));
    EXPECT_FALSE(rules.IsSpent(kDown));
    for (GestureRules::KeyCode key : {kReturn, kSpace, kDown})
        rules.KeyReleased(key);
    EXPECT_EQ(rules.KeysDown(), 0u);
    rules.KeyPressed(kShift, Role::Modifier, Repeat::No);
    EXPECT_EQ(rules.KeysDown(), 0u) << "a modifier is recorded";
}

// What the window system does, played many times over: keys pressed, repeated (only the last key
// pressed repeats, and only while down), released here or elsewhere, clicks at a few places and
// times, acts of every cause. Whatever the order, nothing the user did afresh is ever refused.
TEST(GestureRules, NoFreshPressIsEverRefused) {
    const GestureRules::KeyCode keys[] = {kReturn, kSpace, kRight, kBackSpace, kA, kE};
    const auto roleOf = [](GestureRules::KeyCode key) {
        return key == kRight || key == kBackSpace ? Role::Moves
               : key == kA || key == kE           ? Role::Types
                                                  : Role::Acts;
    };
    std::mt19937 random(20261214);
    for (int run = 0; run < 2000; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        GestureRules rules(GestureRules::Limits{400, 5});
        std::set<GestureRules::KeyCode> down, actedWhileHeld;
        int repeating = -1; // index into keys of the key that repeats, if any
        uint32_t time = random();
        // Per button, whether its last press was refused; whether a click-caused act came since the
        // last press that reached the program.
        bool pressRefused[4] = {}, clickActedSince = false;
        for (int step = 0; step < 60; ++step) {
            const int what = static_cast<int>(random() % 9);
            const int k = static_cast<int>(random() % 6);
            const GestureRules::KeyCode key = keys[k];
            const int button = 1 + static_cast<int>(random() % 3);
            time += random() % 500;
            switch (what) {
                case 0: // a fresh press: always reaches
                    if (down.count(key)) break;
                    down.insert(key);
                    actedWhileHeld.erase(key);
                    repeating = k;
                    EXPECT_TRUE(rules.KeyPressed(key, roleOf(key), Repeat::No)) << "key " << key;
                    break;
                case 1: { // a repeat of the last key pressed, while down
                    if (repeating < 0 || !down.count(keys[repeating])) break;
                    const GestureRules::KeyCode held = keys[repeating];
                    const bool reached = rules.KeyPressed(held, roleOf(held), Repeat::Yes);
                    EXPECT_TRUE(reached || (roleOf(held) != Role::Moves && actedWhileHeld.count(held)))
                        << "a repeat of key " << held << " refused with nothing acted while it was held";
                    break;
                }
                case 2: // released here
                    if (!down.count(key)) break;
                    down.erase(key);
                    EXPECT_TRUE(rules.KeyReleased(key) || actedWhileHeld.count(key)) << "key " << key;
                    actedWhileHeld.erase(key);
                    break;
                case 3: // released elsewhere; the keyboard may come back now or later
                    down.erase(key);
                    actedWhileHeld.erase(key);
                    if (random() % 2)
                        rules.KeysReallyDown([&](GestureRules::KeyCode one) { return down.count(one) > 0; });
                    break;
                case 4:
                    rules.Acted(Cause::Other);
                    for (GestureRules::KeyCode one : down)
                        if (roleOf(one) == Role::Acts) actedWhileHeld.insert(one);
                    break;
                case 5:
                    rules.KeyActed(key);
                    if (down.count(key) && roleOf(key) != Role::Moves) actedWhileHeld.insert(key);
                    break;
                case 6: { // a click at one of two places
                    const int at = (random() % 2) ? 10 : 200;
                    const bool reached = rules.ButtonPressed(button, time, at, at);
                    EXPECT_TRUE(reached || clickActedSince)
                        << "a click refused with no act of a click before it";
                    pressRefused[button] = !reached;
                    if (reached) clickActedSince = false;
                    break;
                }
                case 7: {
                    const bool reached = rules.ButtonReleased(button);
                    EXPECT_TRUE(reached || pressRefused[button]) << "a release of a click that reached went";
                    pressRefused[button] = false;
                    break;
                }
                case 8: {
                    const Cause cause = random() % 2 ? Cause::Click : Cause::Key;
                    rules.Acted(cause);
                    if (cause == Cause::Click) clickActedSince = true;
                    for (GestureRules::KeyCode one : down)
                        if (roleOf(one) == Role::Acts) actedWhileHeld.insert(one);
                    break;
                }
            }
        }
    }
}

} // namespace
