/*
 * Keeps the installed lookup in an atomic, stored with release and read with acquire; without a
 * lookup the text comes back unchanged.
 */
#include "app/core/translate.h"

#include <atomic>

namespace {
std::atomic<TranslateTextHook> translateHook{nullptr};
}

void SetTranslateTextHook(TranslateTextHook hook) {
    translateHook.store(hook, std::memory_order_release);
}

PWideString TranslateText(const PWChar* text) {
    if (!text) return PWideString();
    TranslateTextHook hook = translateHook.load(std::memory_order_acquire);
    return hook ? hook(text) : PWideString(text);
}
