#include "app/core/gesture_rules.h"

#include <cstdlib>

namespace {

// The pointer's main buttons; the wheel's clicks (4 to 7) are no gestures that act.
bool IsClickButton(int button) {
    return button >= 1 && button <= 3;
}

} // namespace

bool GestureRules::KeyPressed(KeyCode key, bool isModifier, WindowId window) {
    const auto found = keys_.find(key);
    if (found != keys_.end() && found->second.repeating && !found->second.releaseUnseen) {
        // A repeat: no release came since its press.
        Key& held = found->second;
        if (held.spent) return false;
        // It now goes to another window: its first press opened or closed one (GTK's own dialogs
        // and popups included, which the program never hears of), so it has acted.
        if (window != held.window) {
            held.spent = true;
            return false;
        }
        return true;
    }
    // A new press. Modifiers act on nothing by themselves and leave the held key repeating.
    if (isModifier) return true;
    // Only the last key pressed repeats: a key held before this one will not press again until
    // released.
    for (auto& other : keys_)
        other.second.repeating = false;
    keys_[key] = Key{window, false, true, false};
    return true;
}

bool GestureRules::KeyReleased(KeyCode key) {
    const auto found = keys_.find(key);
    if (found == keys_.end()) return true;
    const bool spent = found->second.spent;
    keys_.erase(found);
    return !spent;
}

bool GestureRules::ButtonPressed(int button, uint32_t time, int x, int y) {
    if (!IsClickButton(button)) return true;
    const Press& last = lastPress_;
    // Unsigned difference: the clock wraps.
    if (last.valid && last.acted && last.button == button && time - last.time <= limits_.doubleClickMs &&
        std::abs(x - last.x) <= limits_.doubleClickDistance &&
        std::abs(y - last.y) <= limits_.doubleClickDistance) {
        // The second press of a double click whose first click acted (a third press too: it is
        // still timed from the first).
        swallowedButtons_ |= 1u << button;
        return false;
    }
    lastPress_ = Press{true, button, time, x, y, false};
    return true;
}

bool GestureRules::ButtonReleased(int button) {
    if (!IsClickButton(button)) return true;
    const uint32_t bit = 1u << button;
    if (!(swallowedButtons_ & bit)) return true;
    swallowedButtons_ &= ~bit;
    return false;
}

void GestureRules::Acted() {
    for (auto& key : keys_)
        key.second.spent = true;
    if (lastPress_.valid) lastPress_.acted = true;
}

void GestureRules::KeysReallyDown(const std::function<bool(KeyCode)>& isDown) {
    for (auto& key : keys_)
        if (!isDown(key.first)) key.second.releaseUnseen = true;
}

bool GestureRules::IsSpent(KeyCode key) const {
    const auto found = keys_.find(key);
    return found != keys_.end() && found->second.spent;
}
