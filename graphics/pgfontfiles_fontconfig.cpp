/*
 * Builds the list of installed faces that the font cache searches, from fontconfig. ListFonts asks
 * for scalable faces, keeps those that IsListedFormat accepts, and names each from its English (or
 * first) family and style through PGMakeFontValueName, paired with its file path. The result is
 * sorted case-insensitively. PGFindInstalledFont takes the first name with a given prefix, and
 * PGFindInstalledFontFile tries styled names from the most specific down, reporting the styles it
 * could not find. The configuration is one process-wide atomic pointer, and every look-up lists
 * the fonts afresh.
 */
#include <algorithm>
#include <atomic>
#include <vector>

#include "graphics/pgfontfiles.h"

namespace {

// Null stands for fontconfig's current configuration; FcFontList reads a null configuration that
// way.
std::atomic<FcConfig*> g_config{nullptr};

struct InstalledFont {
    PWideString name;
    PWideString path;
};

// Folds ASCII only: letters outside A..Z, accented ones included, compare as they are.
PWChar FoldAscii(PWChar c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<PWChar>(c - u'A' + u'a') : c;
}

// An empty prefix has length 0 and matches every text, so an empty face name finds the first
// listed font.
bool StartsWithNoCase(const PWideString& text, const PWChar* prefix) {
    const size_t n = PStrLen(prefix);
    if (text.GetLength() < n) return false;
    const PWChar* t = text.GetBuffer();
    for (size_t i = 0; i < n; ++i)
        if (FoldAscii(t[i]) != FoldAscii(prefix[i])) return false;
    return true;
}

// Compared without regard to case, so a style of "regular" is dropped too and the name becomes
// just "Family (TrueType)".
bool IsDroppedStyleWord(const PNarrowString& word) {
    static const char* const kDropped[] = {"Regular", "Normal", "Book", "Roman"};
    for (const char* dropped : kDropped)
        if (PStrICmp(word.GetBuffer(), dropped) == 0) return true;
    return false;
}

// The value of a multi-valued text property in English when there is one, else the first.
const char* PickLocalised(FcPattern* pattern, const char* object, const char* langObject) {
    FcChar8* first = nullptr;
    if (FcPatternGetString(pattern, object, 0, &first) != FcResultMatch) return nullptr;
    // The language list runs parallel to the value list: the language at index i belongs to the
    // value at index i. The loop stops at the first missing language, and an "en" entry without a
    // value falls back to the first value.
    for (int i = 0;; ++i) {
        FcChar8* lang = nullptr;
        if (FcPatternGetString(pattern, langObject, i, &lang) != FcResultMatch) break;
        if (lang && PStrCmp(reinterpret_cast<const char*>(lang), "en") == 0) {
            FcChar8* value = nullptr;
            if (FcPatternGetString(pattern, object, i, &value) == FcResultMatch && value)
                return reinterpret_cast<const char*>(value);
            break;
        }
    }
    return reinterpret_cast<const char*>(first);
}

// A face whose scalable flag or format is missing is dropped, as is any format other than the two
// texts compared below.
bool IsListedFormat(FcPattern* pattern) {
    FcBool scalable = FcFalse;
    if (FcPatternGetBool(pattern, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
    FcChar8* format = nullptr;
    if (FcPatternGetString(pattern, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format) return false;
    const char* f = reinterpret_cast<const char*>(format);
    if (PStrCmp(f, "TrueType") != 0 && PStrCmp(f, "CFF") != 0) return false;
    // Faces are opened as face 0 of their file: later faces of a collection and named instances of
    // a variable font would open the wrong face.
    int index = 0;
    // A face with no index property is kept and counts as face 0.
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) == FcResultMatch && index != 0) return false;
    return true;
}

// Appends to fonts without clearing it. Faces without a file or with an empty family are skipped.
// It returns false only when the pattern, the object set or the list cannot be had.
bool ListFonts(FcConfig* config, std::vector<InstalledFont>& fonts) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // The variadic list ends with a null, cast to a pointer type so that it is passed as one.
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_STYLELANG, FC_FILE, FC_INDEX, FC_FONTFORMAT,
                         FC_SCALABLE, static_cast<char*>(nullptr));
    FcFontSet* set = objects ? FcFontList(config, pattern, objects) : nullptr;
    if (objects) FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!set) return false;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        if (!IsListedFormat(font)) continue;
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        const char* family = PickLocalised(font, FC_FAMILY, FC_FAMILYLANG);
        if (!family || !*family) continue;
        const char* style = PickLocalised(font, FC_STYLE, FC_STYLELANG);
        InstalledFont entry;
        entry.name = PGMakeFontValueName(family, style);
        entry.path = PUtf8ToWideString(reinterpret_cast<const char*>(file));
        fonts.push_back(entry);
    }
    FcFontSetDestroy(set);
    // The tie-breaks make the order total. For example, "Sans (TrueType)" and "sans (TrueType)"
    // are equal under PStrICmp, are then ordered by Compare, and equal names fall back to their
    // paths, so the first prefix match is the same on every run.
    std::sort(fonts.begin(), fonts.end(), [](const InstalledFont& a, const InstalledFont& b) {
        int c = PStrICmp(a.name.GetBuffer(), b.name.GetBuffer());
        if (c == 0) c = a.name.Compare(b.name.GetBuffer());
        if (c == 0) c = a.path.Compare(b.path.GetBuffer());
        return c < 0;
    });
    return true;
}

} // namespace

void PGSetFontConfig(FcConfig* config) {
    g_config.store(config);
}
FcConfig* PGGetFontConfig() {
    return g_config.load();
}

// Style words are split on spaces and tabs. Family "Sans" with style "Bold Oblique" gives "Sans
// Bold Italic (TrueType)", and style "Regular" gives "Sans (TrueType)". A null family contributes
// an empty family part.
PWideString PGMakeFontValueName(const char* family, const char* style) {
    PNarrowString name(family ? family : "");
    if (style) {
        const char* p = style;
        while (*p) {
            while (*p == ' ' || *p == '\t')
                ++p;
            const char* start = p;
            while (*p && *p != ' ' && *p != '\t')
                ++p;
            // Only trailing blanks reach this point with nothing after them, which ends the loop.
            if (p == start) break;
            PNarrowString word(start, static_cast<size_t>(p - start));
            // p has already moved past the dropped word, so the loop continues with the next one.
            if (IsDroppedStyleWord(word)) continue;
            if (PStrICmp(word.GetBuffer(), "Oblique") == 0) word = "Italic";
            name.Append(' ');
            name.Append(word);
        }
    }
    name.Append(" (TrueType)");
    return PUtf8ToWideString(name.GetBuffer());
}

// Both arrays are cleared first, so they stay empty when no list can be had.
bool PGListInstalledFonts(FcConfig* config, PStringArray& names, PStringArray& paths) {
    names.Clear();
    paths.Clear();
    std::vector<InstalledFont> fonts;
    if (!ListFonts(config, fonts)) return false;
    for (const InstalledFont& font : fonts) {
        names.Append(font.name);
        paths.Append(font.path);
    }
    return true;
}

// The sorted order decides ties: the prefix "Sans" meets "Sans (TrueType)" before "Sans Bold
// (TrueType)", because "(" sorts before "b".
bool PGFindInstalledFont(FcConfig* config, const PWChar* prefix, PWideString& valueName, PWideString& path) {
    valueName.Clear();
    path.Clear();
    if (!prefix) return false;
    std::vector<InstalledFont> fonts;
    if (!ListFonts(config, fonts)) return false;
    for (const InstalledFont& font : fonts) {
        if (StartsWithNoCase(font.name, prefix)) {
            valueName = font.name;
            path = font.path;
            return true;
        }
    }
    return false;
}

bool PGFindInstalledFontFile(const PWChar* faceName, bool bold, bool italic, PWideString& path,
                             PGFontSynthesisFlags* synthesis) {
    // flags starts with every style that was asked for, and each branch clears the styles its
    // match supplies. With bold and italic asked and only "<name> Bold" installed, the first
    // look-up fails and the second matches, which leaves PGFontSynthesizeItalic set.
    PGFontSynthesisFlags flags = (bold ? PGFontSynthesizeBold : 0u) | (italic ? PGFontSynthesizeItalic : 0u);
    path.Clear();
    const PWideString name(faceName ? faceName : u"");
    FcConfig* config = PGGetFontConfig();
    PWideString valueName;
    bool found = false;
    if (bold && italic &&
        PGFindInstalledFont(config, (name + u" Bold Italic").GetBuffer(), valueName, path)) {
        flags = 0;
        found = true;
    } else if (bold && PGFindInstalledFont(config, (name + u" Bold").GetBuffer(), valueName, path)) {
        flags &= ~PGFontSynthesizeBold;
        found = true;
    } else if (italic && PGFindInstalledFont(config, (name + u" Italic").GetBuffer(), valueName, path)) {
        flags &= ~PGFontSynthesizeItalic;
        found = true;
    } else {
        // Reached when no styled name matched or none was asked for, so every requested style
        // stays in flags.
        found = PGFindInstalledFont(config, name.GetBuffer(), valueName, path);
    }
    // Written even when nothing was found.
    if (synthesis) *synthesis = flags;
    return found;
}
