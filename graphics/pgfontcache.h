// Per-thread cache of font faces: each thread has its own FreeType library and its own table of
// loaded faces, keyed by a text. Faces come from the installed fonts (fontconfig), then from the
// built-in families embedded in the program, then (on request) from the fallback "Default Internal".
#pragma once

#include <cairo.h>
#include <cstdint>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "runtime/pcontainers.h"
#include "runtime/pstring.h"
#include "runtime/pthreaddata.h"

enum PGFontFaceType : int {
    PGFontFaceTypeFreeType = 1, // the acquirer gets a pointer to the entry's FT_Face
    PGFontFaceTypeCairo = 2,    // the acquirer gets the cairo_font_face_t*
};

// Styles that were asked for but that the loaded face lacks; the font synthesises them.
typedef unsigned PGFontSynthesisFlags;
enum : unsigned {
    PGFontSynthesizeBold = 1,
    PGFontSynthesizeItalic = 2,
};

struct PGFontLibrary;

class PGFontCacheEntry {
public:
    PGFontCacheEntry(PGFontFaceType faceType, const PWideString& entryKey)
        : type(faceType), key(entryKey), refCount(0), synthesis(0), ftFace(nullptr), cairoFace(nullptr),
          library(nullptr), freeing(false), cairoFaceGone(false) {}
    PGFontCacheEntry(const PGFontCacheEntry&) = delete;
    PGFontCacheEntry& operator=(const PGFontCacheEntry&) = delete;

    PGFontFaceType type;
    PWideString key;
    int32_t refCount;
    PGFontSynthesisFlags synthesis;
    PMemoryBuffer fontData; // views an embedded font; empty for installed files
    FT_Face ftFace;
    cairo_font_face_t* cairoFace; // type 2 only

    PGFontLibrary* library; // the thread's FreeType library that owns ftFace
    bool freeing;           // set while the entry is being freed: cairo's callback must not touch it
    bool cairoFaceGone;     // cairo destroyed the face behind the cache's back
};

class PGFontCacheValue {
public:
    PGFontCacheValue();
    ~PGFontCacheValue();
    PGFontCacheValue(const PGFontCacheValue&) = delete;
    PGFontCacheValue& operator=(const PGFontCacheValue&) = delete;

    PHashTable table; // key -> PGFontCacheEntry*, freed by the cache
    FT_Library library;
    FT_Error initResult; // of FT_Init_FreeType, 0 = success
    PGFontLibrary* holder;
};

class PGFontCacheThreadData : public PThreadData {
public:
    PGFontCacheThreadData() {}
    ~PGFontCacheThreadData() override;

protected:
    void* CreateThreadValue() override;
    void DestroyThreadValue(void* value) override;
};

// A face of the given type (FT_Face* for type 1, cairo_font_face_t* for type 2) with one more
// reference, or null when no face can be had (or the type is unknown). *synthesis (optional)
// receives the entry's flags.
void* PGFontCacheAcquire(PGFontFaceType type, const PWChar* faceName, bool bold, bool italic, bool fallback,
                         PGFontSynthesisFlags* synthesis);
// Gives back one reference of a face from PGFontCacheAcquire on this thread.
void PGFontCacheRelease(void* face);
// "FreeType: " or "FreeTypeCairo: ", the name as given, then " Bold" and " Italic" as requested.
bool PGFontCacheMakeKey(PGFontFaceType type, const PWChar* faceName, bool bold, bool italic,
                        PWideString& key);
PGFontCacheEntry* PGFontCacheCreateEntry(PGFontFaceType type, const PWChar* faceName, bool bold, bool italic,
                                         bool fallback);
void PGFontCacheFreeEntry(PGFontCacheValue* value, PGFontCacheEntry* entry);
// cairo's destroy callback of the user data attached to every type-2 face.
void PGFontCacheFaceDestroyed(void* entry);

// The calling thread's entry under the key, or null (inspection; creates nothing but the value).
PGFontCacheEntry* PGFontCacheFindEntry(const PWideString& key);
// The calling thread's value (created on first use), or null after the cache was torn down.
PGFontCacheValue* PGFontCacheGetThreadValue();
// FreeType libraries not closed yet: one per thread cache, plus those of freed caches whose faces
// cairo still holds (diagnostics and tests).
int PGFontCacheGetOpenLibraryCount();
// Frees the calling thread's cache now (a thread that used fonts calls it before it ends).
bool PGFontCacheReleaseThread();

// The built-in families, compared case-insensitively: "LCD", "LCD (Alternate)", "Bitstream Vera
// Sans", "Default Internal". data views the embedded file (regular or bold face).
bool PGLookupBuiltInFont(const PWChar* family, bool bold, bool italic, PMemoryBuffer& data,
                         PGFontSynthesisFlags* synthesis);

// Releases cairo's static caches (cairo_debug_reset_static_data). It runs only where it was allowed:
// cairo aborts on the reset while a toolkit still holds cairo fonts, so the windowed program never
// allows it. It also waits until no thread's cache exists any more (cairo would free its font records
// under the cached faces) and needs every scaled font destroyed (cairo aborts otherwise).
void PGResetStaticData();
void PGSetStaticDataResetEnabled(bool enabled);
bool PGIsStaticDataResetEnabled();
// Exit hook of the graphics library (registered at start-up): PGResetStaticData.
void PGStaticCleanup();
