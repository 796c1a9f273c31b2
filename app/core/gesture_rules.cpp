#include "app/core/gesture_rules.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// The pointer's main buttons; the wheel's clicks (4 to 7) are no gestures that act.
bool IsClickButton(int button) {
    return button >= 1 && button <= 3;
}

// How far b lies after a on the wrapping clock (negative: before).
int32_t Since(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(b - a);
}

} // namespace

bool GestureRules::RepeatByTiming(const Key& key, uint32_t time) const {
    // The window system's repeats come on its schedule: the first a delay after the press, the next
    // an interval after each other. A fresh press whose release went elsewhere keeps no such time.
    if (limits_.repeatDelayMs == 0 || limits_.repeatIntervalMs == 0) return false;
    if (key.stopped) return false;
    if (key.resumes) return true;
    const int32_t interval = static_cast<int32_t>(limits_.repeatIntervalMs);
    // A loaded server stamps a repeat late, never early.
    const int32_t late = std::max<int32_t>(interval, 100);
    const int32_t since = Since(key.last, time);
    // The first repeat of a press seen here comes after the delay; the next ones, or the first seen of
    // a hold this process took for a press, an interval after the last. No hand presses a key again
    // that soon, and a release seen here ends the record.
    if (since >= 0 && since <= interval + late) return true;
    const int32_t delay = static_cast<int32_t>(limits_.repeatDelayMs);
    return !key.repeated && since >= delay - interval && since <= delay + late;
}

bool GestureRules::KeyPressed(KeyCode key, KeyRole role, Repeat repeat, uint32_t time) {
    if (role == KeyRole::Modifier) {
        // Recorded as held in from another program, it is a modifier all the same: its release goes.
        keys_.erase(key);
        return true;
    }
    const auto found = keys_.find(key);
    bool isRepeat = repeat == Repeat::Yes;
    if (repeat == Repeat::Unknown) isRepeat = found != keys_.end() && RepeatByTiming(found->second, time);
    if (!isRepeat) {
        // A fresh press always reaches the program, whatever was recorded of an earlier one (its
        // release may have gone to another program). The window system repeats the last key pressed
        // only: the others held repeat no more.
        for (auto& other : keys_)
            other.second.stopped = true;
        keys_[key] = Key{role, false, time, time, false, false, false};
        return true;
    }
    if (found == keys_.end()) {
        // The repeat of a press this process never saw: the key was pressed for another program
        // and is still held as the keyboard came here. It reaches nothing until pressed anew.
        keys_[key] = Key{role, true, time, time, true, false, false};
        return false;
    }
    found->second.last = time;
    found->second.resumes = false;
    found->second.repeated = true;
    return !found->second.spent;
}

bool GestureRules::KeyReleased(KeyCode key) {
    const auto found = keys_.find(key);
    if (found == keys_.end()) return true;
    const bool spent = found->second.spent;
    keys_.erase(found);
    return !spent;
}

const GestureRules::Gesture* GestureRules::FindGesture(uint32_t id) const {
    for (const Gesture& gesture : gestures_)
        if (gesture.id == id && id != 0) return &gesture;
    return nullptr;
}

GestureRules::Gesture* GestureRules::FindGesture(uint32_t id) {
    return const_cast<Gesture*>(static_cast<const GestureRules*>(this)->FindGesture(id));
}

bool GestureRules::ButtonPressed(int button, uint32_t time, int x, int y) {
    if (!IsClickButton(button)) return true;
    const uint32_t bit = 1u << button;
    // A refused press's release may never have come: its state ends here.
    swallowedButtons_ &= ~bit;
    // A press within the double-click time and distance of the last gesture's first press, with the
    // same button, is that gesture's next press (a double or triple click).
    const Press& last = presses_.back();
    Gesture* gesture = last.valid ? FindGesture(last.gesture) : nullptr;
    if (!gesture || gesture->button != button || Since(gesture->time, time) < 0 ||
        static_cast<uint32_t>(Since(gesture->time, time)) > limits_.doubleClickMs ||
        std::abs(x - gesture->x) > limits_.doubleClickDistance ||
        std::abs(y - gesture->y) > limits_.doubleClickDistance) {
        std::rotate(gestures_.begin(), gestures_.begin() + 1, gestures_.end());
        gestures_.back() = Gesture{nextGesture_++, button, time, x, y, false};
        if (nextGesture_ == 0) nextGesture_ = 1;
        gesture = &gestures_.back();
    }
    std::rotate(presses_.begin(), presses_.begin() + 1, presses_.end());
    presses_.back() = Press{true, button, time, gesture->id};
    if (gesture->acted) {
        // The rest of a double click whose earlier press acted.
        swallowedButtons_ |= bit;
        return false;
    }
    return true;
}

bool GestureRules::ButtonReleased(int button) {
    if (!IsClickButton(button)) return true;
    const uint32_t bit = 1u << button;
    if (!(swallowedButtons_ & bit)) return true;
    swallowedButtons_ &= ~bit;
    return false;
}

bool GestureRules::MultiPressReaches(int button, uint32_t time) const {
    for (auto press = presses_.rbegin(); press != presses_.rend(); ++press) {
        if (!press->valid || press->button != button || press->time != time) continue;
        const Gesture* gesture = FindGesture(press->gesture);
        return !gesture || !gesture->acted;
    }
    return true;
}

void GestureRules::Acted(const Input& cause) {
    for (auto& key : keys_)
        if (key.second.role == KeyRole::Acts) key.second.spent = true;
    if (cause.kind == Input::Kind::Key) {
        // The key's press or repeat that led here, if the key is still held from that press.
        const auto found = keys_.find(cause.code);
        if (found != keys_.end() && found->second.role != KeyRole::Moves &&
            Since(found->second.pressed, cause.time) >= 0)
            found->second.spent = true;
    } else if (cause.kind == Input::Kind::Click) {
        // The press that led here: the newest of that button at or before the cause (a click acts
        // on its release).
        for (auto press = presses_.rbegin(); press != presses_.rend(); ++press) {
            if (!press->valid || press->button != cause.code || Since(press->time, cause.time) < 0) continue;
            if (Gesture* gesture = FindGesture(press->gesture)) gesture->acted = true;
            break;
        }
    }
}

void GestureRules::KeyActed(KeyCode key) {
    const auto found = keys_.find(key);
    if (found != keys_.end() && found->second.role != KeyRole::Moves) found->second.spent = true;
}

void GestureRules::KeyboardBack(const std::vector<KeyCode>& down) {
    const auto isDown = [&](KeyCode key) { return std::find(down.begin(), down.end(), key) != down.end(); };
    for (auto key = keys_.begin(); key != keys_.end();) {
        if (!isDown(key->first)) {
            key = keys_.erase(key);
            continue;
        }
        key->second.resumes = true;
        ++key;
    }
    for (KeyCode key : down)
        if (!keys_.count(key)) keys_[key] = Key{KeyRole::Types, true, 0, 0, false, true, false};
}

bool GestureRules::IsSpent(KeyCode key) const {
    const auto found = keys_.find(key);
    return found != keys_.end() && found->second.spent;
}

GestureRules::KeyRole RoleOfKey(uint32_t keySym, bool ctrlOrAlt, bool isModifier, bool focusTakesText) {
    using Role = GestureRules::KeyRole;
    if (isModifier) return Role::Modifier;
    switch (keySym) {
        case KeySymbol::Left:
        case KeySymbol::Right:
        case KeySymbol::Up:
        case KeySymbol::Down:
        case KeySymbol::KeypadLeft:
        case KeySymbol::KeypadRight:
        case KeySymbol::KeypadUp:
        case KeySymbol::KeypadDown:
        case KeySymbol::Home:
        case KeySymbol::End:
        case KeySymbol::KeypadHome:
        case KeySymbol::KeypadEnd:
        case KeySymbol::PageUp:
        case KeySymbol::PageDown:
        case KeySymbol::KeypadPageUp:
        case KeySymbol::KeypadPageDown:
        case KeySymbol::BackSpace:
        case KeySymbol::Delete:
        case KeySymbol::KeypadDelete:
        case KeySymbol::Tab:
        case KeySymbol::KeypadTab:
        case KeySymbol::LeftTab:
            return Role::Moves;
        default:
            break;
    }
    // Mnemonics and accelerators.
    if (ctrlOrAlt) return Role::Acts;
    switch (keySym) {
        case KeySymbol::Return:
        case KeySymbol::KeypadEnter:
        case KeySymbol::IsoEnter:
        case KeySymbol::Escape:
            return Role::Acts;
        case KeySymbol::Space:
        case KeySymbol::KeypadSpace:
            // Typed into a field it is a character; on a control it presses it.
            return focusTakesText ? Role::Types : Role::Acts;
        default:
            return Role::Types;
    }
}
