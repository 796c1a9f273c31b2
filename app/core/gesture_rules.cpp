#include "app/core/gesture_rules.h"

#include <cstdlib>

namespace {

// The pointer's main buttons; the wheel's clicks (4 to 7) are no gestures that act.
bool IsClickButton(int button) {
    return button >= 1 && button <= 3;
}

} // namespace

bool GestureRules::KeyPressed(KeyCode key, KeyRole role, Repeat repeat) {
    if (role == KeyRole::Modifier) return true;
    const auto found = keys_.find(key);
    const bool isRepeat = repeat == Repeat::Yes || (repeat == Repeat::Unknown && found != keys_.end());
    if (!isRepeat || found == keys_.end()) {
        // A fresh press always reaches the program, whatever was recorded of an earlier one (its
        // release may have gone to another program). A repeat of a press never seen starts a record.
        keys_[key] = Key{role, false};
        return true;
    }
    return !found->second.spent;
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
    const uint32_t bit = 1u << button;
    // A refused press's release may never have come: its state ends here.
    swallowedButtons_ &= ~bit;
    const Press& last = lastPress_;
    // Unsigned difference: the clock wraps.
    if (last.valid && last.acted && last.button == button && time - last.time <= limits_.doubleClickMs &&
        std::abs(x - last.x) <= limits_.doubleClickDistance &&
        std::abs(y - last.y) <= limits_.doubleClickDistance) {
        // The second press of a double click whose first click acted (a third press too: it is
        // still timed from the first).
        swallowedButtons_ |= bit;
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

void GestureRules::Acted(Cause cause) {
    for (auto& key : keys_)
        if (key.second.role == KeyRole::Acts) key.second.spent = true;
    if (cause == Cause::Click && lastPress_.valid) lastPress_.acted = true;
}

void GestureRules::KeyActed(KeyCode key) {
    const auto found = keys_.find(key);
    if (found != keys_.end() && found->second.role != KeyRole::Moves) found->second.spent = true;
}

void GestureRules::KeysReallyDown(const std::function<bool(KeyCode)>& isDown) {
    for (auto key = keys_.begin(); key != keys_.end();)
        key = isDown(key->first) ? std::next(key) : keys_.erase(key);
}

bool GestureRules::IsSpent(KeyCode key) const {
    const auto found = keys_.find(key);
    return found != keys_.end() && found->second.spent;
}
