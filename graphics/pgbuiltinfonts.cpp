// The built-in font families. The TrueType files are embedded at build time from the Debian font
// packages (see graphics.cmake); fonts/ holds their licences.
#include <cstdint>

#include "graphics/pgfontcache.h"

#define PG_EMBEDDED_FONT(name)                                                                               \
    extern const unsigned char PGEmbeddedFontData_##name[];                                                  \
    extern const uint32_t PGEmbeddedFontSize_##name;

PG_EMBEDDED_FONT(DSEG14ClassicRegular)
PG_EMBEDDED_FONT(DSEG14ModernRegular)
PG_EMBEDDED_FONT(DSEG14ModernBold)
PG_EMBEDDED_FONT(VeraRoman)
PG_EMBEDDED_FONT(VeraBold)
PG_EMBEDDED_FONT(TuffyRegular)
PG_EMBEDDED_FONT(TuffyBold)

namespace {

struct BuiltInFont {
    const PWChar* family;
    const unsigned char* regular;
    const uint32_t* regularSize;
    const unsigned char* bold; // null: the regular face with bold synthesised
    const uint32_t* boldSize;
};

// Looked up in this order. The two LCD families use the free DSEG14 faces.
const BuiltInFont kBuiltInFonts[] = {
    {u"LCD", PGEmbeddedFontData_DSEG14ClassicRegular, &PGEmbeddedFontSize_DSEG14ClassicRegular, nullptr,
     nullptr},
    {u"LCD (Alternate)", PGEmbeddedFontData_DSEG14ModernRegular, &PGEmbeddedFontSize_DSEG14ModernRegular,
     PGEmbeddedFontData_DSEG14ModernBold, &PGEmbeddedFontSize_DSEG14ModernBold},
    {u"Bitstream Vera Sans", PGEmbeddedFontData_VeraRoman, &PGEmbeddedFontSize_VeraRoman,
     PGEmbeddedFontData_VeraBold, &PGEmbeddedFontSize_VeraBold},
    {u"Default Internal", PGEmbeddedFontData_TuffyRegular, &PGEmbeddedFontSize_TuffyRegular,
     PGEmbeddedFontData_TuffyBold, &PGEmbeddedFontSize_TuffyBold},
};

} // namespace

bool PGLookupBuiltInFont(const PWChar* family, bool bold, bool italic, PMemoryBuffer& data,
                         PGFontSynthesisFlags* synthesis) {
    if (!family) return false;
    for (const BuiltInFont& font : kBuiltInFonts) {
        if (PStrICmp(family, font.family) != 0) continue;
        PGFontSynthesisFlags flags = 0;
        if (bold && font.bold) {
            data.Attach(font.bold, *font.boldSize);
        } else {
            data.Attach(font.regular, *font.regularSize);
            if (bold) flags |= PGFontSynthesizeBold;
        }
        if (italic) flags |= PGFontSynthesizeItalic;
        if (synthesis) *synthesis = flags;
        return true;
    }
    return false;
}
