// Installed fonts, read through fontconfig. Every scalable TrueType or OpenType face appears under a
// value name "Family[ Style words] (TrueType)" (Regular, Normal, Book and Roman dropped, Oblique read
// as Italic) with its file path; look-ups match a name prefix without regard to letter case and
// take the first match in case-insensitive order. No fontconfig substitution takes part: a family
// that is not installed is simply not found.
#pragma once

#include <fontconfig/fontconfig.h>

#include "graphics/pgfontcache.h"
#include "runtime/pcontainers.h"
#include "runtime/pstring.h"

// The configuration the font cache reads; null (the default) means fontconfig's current one. The
// caller keeps a configuration it sets alive while it is set. fontconfig is never shut down here.
void PGSetFontConfig(FcConfig* config);
FcConfig* PGGetFontConfig();

// "Family[ Style words] (TrueType)" from fontconfig's family and style texts (UTF-8).
PWideString PGMakeFontValueName(const char* family, const char* style);

// Every listed face of the configuration (null: the current one), sorted by name without regard to
// letter case (equal names by path). False when fontconfig gives no list.
bool PGListInstalledFonts(FcConfig* config, PStringArray& names, PStringArray& paths);

// The first listed face whose name starts with the prefix (letter case ignored).
bool PGFindInstalledFont(FcConfig* config, const PWChar* prefix, PWideString& valueName, PWideString& path);

// The installed file for a face name and style, from the configuration set with PGSetFontConfig:
// "<name> Bold Italic", "<name> Bold" or "<name> Italic" when asked for, else "<name>" itself.
// *synthesis (optional) gets the styles asked for that the found file lacks.
bool PGFindInstalledFontFile(const PWChar* faceName, bool bold, bool italic, PWideString& path,
                             PGFontSynthesisFlags* synthesis);
