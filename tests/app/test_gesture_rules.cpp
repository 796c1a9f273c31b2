// One gesture, one action: sequences of key and pointer events, each with whether it may reach the
// program's windows.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/gesture_rules.h"

namespace {

const int kMain = 1, kDialog = 2; // two top-level windows
const GestureRules::KeyCode kReturn = 36, kSpace = 65, kDown = 116, kA = 38, kShift = 50;

enum class Kind {
    Press,       // key, window
    Modifier,    // a modifier's press: key, window
    Release,     // key
    Acted,       // the program acted
    FocusBack,   // the window system says which keys are down: `down`
    ButtonPress, // button, time, x (y = x)
    ButtonRelease,
};

struct Step {
    Kind kind;
    int a = 0; // key or button
    int b = 0; // window or time
    int c = 0; // x and y
    bool reaches = true;
    std::set<int> down = {};
};

Step Press(int key, int window, bool reaches) {
    return {Kind::Press, key, window, 0, reaches};
}
Step Modifier(int key, int window) {
    return {Kind::Modifier, key, window, 0, true};
}
Step Release(int key, bool reaches) {
    return {Kind::Release, key, 0, 0, reaches};
}
Step Act() {
    return {Kind::Acted};
}
Step FocusBack(std::set<int> down) {
    return {Kind::FocusBack, 0, 0, 0, true, std::move(down)};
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

GestureRules::WindowId Window(int id) {
    static const char windows[3] = {};
    return &windows[id];
}

TEST(GestureRules, EachEventReachesTheProgramOnlyWhileItsGestureHasNotActed) {
    const Case cases[] = {
        {"a key pressed and released acts; its repeats reach the window while nothing acted",
         {Press(kDown, kMain, true), Press(kDown, kMain, true), Press(kDown, kMain, true),
          Release(kDown, true)}},
        {"a hold at open: what the press opened gets none of its repeats nor its release",
         {Press(kReturn, kMain, true), Act(), Press(kReturn, kDialog, false), Press(kReturn, kDialog, false),
          Release(kReturn, false), Press(kReturn, kDialog, true), Release(kReturn, true)}},
        {"a hold at close: what lies beneath the closed dialog gets nothing of the key",
         {Press(kReturn, kDialog, true), Act(), Press(kReturn, kMain, false), Release(kReturn, false),
          Press(kReturn, kMain, true)}},
        {"a repeat that goes to another window (a dialog or popup the program never heard of) is spent",
         {Press(kSpace, kMain, true), Press(kSpace, kMain, true), Press(kSpace, kDialog, false),
          Press(kSpace, kMain, false), Release(kSpace, false), Press(kSpace, kMain, true)}},
        {"a page change in the same window spends the key",
         {Press(kReturn, kMain, true), Act(), Press(kReturn, kMain, false), Release(kReturn, false)}},
        {"another key: the held one no longer repeats, its next press is a press; its release stays spent",
         {Press(kReturn, kMain, true), Act(), Press(kA, kDialog, true), Press(kA, kDialog, true),
          Release(kReturn, false), Release(kA, true), Press(kReturn, kDialog, true)}},
        {"another key while the first is held, its release lost: the first's press again is a press",
         {Press(kReturn, kMain, true), Act(), Press(kA, kMain, true), Press(kReturn, kMain, true)}},
        {"a modifier pressed meanwhile leaves the held key held",
         {Press(kReturn, kMain, true), Act(), Modifier(kShift, kMain), Press(kReturn, kDialog, false),
          Release(kShift, true), Release(kReturn, false)}},
        {"keys pressed after the act are not spent by it",
         {Act(), Press(kReturn, kMain, true), Press(kReturn, kMain, true), Release(kReturn, true)}},
        {"a lost release: found up when the program gets the keyboard back, the next press is a press",
         {Press(kReturn, kMain, true), Act(), Press(kReturn, kDialog, false), FocusBack({}),
          Press(kReturn, kMain, true), Press(kReturn, kMain, true), Release(kReturn, true)}},
        {"a release still on its way when found up is taken as the key's",
         {Press(kReturn, kMain, true), Act(), FocusBack({}), Release(kReturn, false),
          Press(kReturn, kMain, true)}},
        {"focus back with the key still down keeps the hold",
         {Press(kReturn, kMain, true), Act(), FocusBack({kReturn}), Press(kReturn, kDialog, false),
          Release(kReturn, false)}},
        {"a release of a key never seen pressed passes",
         {Release(kReturn, true), Press(kReturn, kMain, true)}},
        {"a double click whose first click acted: the second press and its release reach nothing",
         {Click(1000, 10, true), Unclick(true), Act(), Click(1100, 12, false), Unclick(false),
          Click(1250, 10, false), Unclick(false), Click(1500, 10, true), Unclick(true)}},
        {"a double click whose first click did not act is a double click",
         {Click(1000, 10, true), Unclick(true), Click(1100, 10, true), Unclick(true)}},
        {"a second click too late or too far away is a click",
         {Click(1000, 10, true), Unclick(true), Act(), Click(1401, 10, true), Unclick(true), Act(),
          Click(1500, 16, true), Unclick(true)}},
        {"an act before the first click spends nothing of it",
         {Act(), Click(1000, 10, true), Unclick(true), Click(1100, 10, true), Unclick(true)}},
        {"another button, or the wheel, is not the double click's second press",
         {Click(1000, 10, true), Act(), Click(1050, 10, true, 3), Unclick(true, 3), Click(1060, 10, true, 4),
          Unclick(true, 4), Unclick(true)}},
        {"the clock wraps between the two presses",
         {Click(0xFFFFFFF0u, 10, true), Act(), Click(40, 10, false), Unclick(false)}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        GestureRules rules(GestureRules::Limits{400, 5});
        int index = 0;
        for (const Step& step : one.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            bool reached = true;
            switch (step.kind) {
                case Kind::Press:
                    reached = rules.KeyPressed(step.a, false, Window(step.b));
                    break;
                case Kind::Modifier:
                    reached = rules.KeyPressed(step.a, true, Window(step.b));
                    break;
                case Kind::Release:
                    reached = rules.KeyReleased(step.a);
                    break;
                case Kind::Acted:
                    rules.Acted();
                    break;
                case Kind::FocusBack:
                    rules.KeysReallyDown([&](GestureRules::KeyCode key) { return step.down.count(key) > 0; });
                    break;
                case Kind::ButtonPress:
                    reached = rules.ButtonPressed(step.a, static_cast<uint32_t>(step.b), step.c, step.c);
                    break;
                case Kind::ButtonRelease:
                    reached = rules.ButtonReleased(step.a);
                    break;
            }
            EXPECT_EQ(reached, step.reaches);
        }
    }
}

// Keys released where the process never saw it leave no record behind once pressed again here.
TEST(GestureRules, KeysLeaveNoRecordOnceReleased) {
    GestureRules rules;
    for (GestureRules::KeyCode key : {kReturn, kSpace, kDown})
        rules.KeyPressed(key, false, Window(kMain));
    rules.Acted();
    EXPECT_TRUE(rules.IsSpent(kReturn) && rules.IsSpent(kSpace) && rules.IsSpent(kDown));
    for (GestureRules::KeyCode key : {kReturn, kSpace, kDown})
        rules.KeyReleased(key);
    EXPECT_EQ(rules.KeysDown(), 0u);
    rules.KeyPressed(kShift, true, Window(kMain));
    EXPECT_EQ(rules.KeysDown(), 0u) << "a modifier is recorded";
}

} // namespace
