// Translation of the application's fixed texts. The core has no toolkit: the windowed program
// installs its catalogue lookup here; without one every text stays as written.
#pragma once

#include "runtime/pstring.h"

typedef PWideString (*TranslateTextHook)(const PWChar* text);

// Installs the lookup (null restores the identity). Install before other threads translate.
void SetTranslateTextHook(TranslateTextHook hook);

// The translated text; formats are translated first and formatted afterwards.
PWideString TranslateText(const PWChar* text);
