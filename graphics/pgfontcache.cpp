#include "graphics/pgfontcache.h"

#include <atomic>
#include <cairo-ft.h>
#include <cstdlib>
#include <mutex>

#include "graphics/pgfontfiles.h"

// A thread's FreeType library, shared with the cairo faces made from its FT_Faces. cairo may keep a
// face alive after the cache let go of it (its scaled-font cache holds recently used fonts), and
// such a face still reads its FT_Face; so the library (which owns every FT_Face) is closed only when
// both the thread's cache and every one of those cairo faces are gone.
struct PGFontLibrary {
    FT_Library library = nullptr;
    int liveFaces = 0;      // cairo faces that cairo has not finalised yet
    bool ownerGone = false; // the thread's cache was destroyed
};

namespace {

PGFontCacheThreadData* g_cache = nullptr;
std::atomic<bool> g_tornDown{false};
std::atomic<bool> g_resetEnabled{false};
std::atomic<int> g_openLibraries{0};
std::mutex g_libraryMutex;
cairo_user_data_key_t g_entryKey;
cairo_user_data_key_t g_libraryKey;

const PWChar kDefaultInternal[] = u"Default Internal";

void CloseLibrary(PGFontLibrary* holder) {
    if (holder->library) FT_Done_FreeType(holder->library);
    delete holder;
    g_openLibraries.fetch_sub(1);
}

// cairo finalised a face made from this library.
void LibraryFaceGone(void* data) {
    PGFontLibrary* holder = static_cast<PGFontLibrary*>(data);
    bool close = false;
    {
        std::lock_guard<std::mutex> guard(g_libraryMutex);
        --holder->liveFaces;
        close = holder->ownerGone && holder->liveFaces == 0;
    }
    if (close) CloseLibrary(holder);
}

void ReleaseLibraryOwner(PGFontLibrary* holder) {
    bool close = false;
    {
        std::lock_guard<std::mutex> guard(g_libraryMutex);
        holder->ownerGone = true;
        close = holder->liveFaces == 0;
    }
    if (close) CloseLibrary(holder);
}

void* FacePointerOf(PGFontCacheEntry* entry) {
    if (entry->type == PGFontFaceTypeFreeType) return &entry->ftFace;
    return entry->cairoFace;
}

bool LoadMemoryFace(FT_Library library, const PWChar* family, bool bold, bool italic, PMemoryBuffer& data,
                    PGFontSynthesisFlags* flags, FT_Face* face) {
    if (!PGLookupBuiltInFont(family, bold, italic, data, flags)) return false;
    if (FT_New_Memory_Face(library, data.GetData(), static_cast<FT_Long>(data.GetSize()), 0, face) != 0) {
        *face = nullptr;
        return false;
    }
    return true;
}

void PGStaticCleanupInit() {
    std::atexit(PGStaticCleanup);
}

void PGFontCacheStaticExit() {
    g_tornDown.store(true);
    delete g_cache;
    g_cache = nullptr;
}

void PGFontCacheStaticInit() {
    g_cache = new PGFontCacheThreadData;
    std::atexit(PGFontCacheStaticExit);
}

// The exit list runs in reverse: the caches are torn down first, then the static clean-up hook.
struct GraphicsStaticInit {
    GraphicsStaticInit() {
        PGStaticCleanupInit();
        PGFontCacheStaticInit();
    }
} g_graphicsStaticInit;

} // namespace

// ---- Per-thread value ------------------------------------------------------------------------------

PGFontCacheValue::PGFontCacheValue() : library(nullptr), initResult(0), holder(nullptr) {}
PGFontCacheValue::~PGFontCacheValue() {}

void* PGFontCacheThreadData::CreateThreadValue() {
    PGFontCacheValue* value = new PGFontCacheValue;
    value->initResult = FT_Init_FreeType(&value->library);
    value->holder = new PGFontLibrary;
    g_openLibraries.fetch_add(1);
    value->holder->library = value->initResult == 0 ? value->library : nullptr;
    return value;
}

void PGFontCacheThreadData::DestroyThreadValue(void* data) {
    PGFontCacheValue* value = static_cast<PGFontCacheValue*>(data);
    if (!value) return;
    while (value->table.GetCount() > 0) {
        PGFontCacheEntry* entry = static_cast<PGFontCacheEntry*>(value->table.GetValueAt(0));
        if (!entry) break;
        PGFontCacheFreeEntry(value, entry);
    }
    ReleaseLibraryOwner(value->holder);
    delete value;
}

// Values first, then cairo's caches: a reset while the cache still holds its faces would free
// cairo's font records under them.
PGFontCacheThreadData::~PGFontCacheThreadData() {
    DestroyAll();
    PGResetStaticData();
}

PGFontCacheValue* PGFontCacheGetThreadValue() {
    if (g_tornDown.load() || !g_cache) return nullptr;
    return static_cast<PGFontCacheValue*>(g_cache->Get());
}

bool PGFontCacheReleaseThread() {
    if (g_tornDown.load() || !g_cache) return false;
    return g_cache->Release();
}

// ---- Keys and entries ------------------------------------------------------------------------------

bool PGFontCacheMakeKey(PGFontFaceType type, const PWChar* faceName, bool bold, bool italic,
                        PWideString& key) {
    if (type == PGFontFaceTypeFreeType)
        key = u"FreeType: ";
    else if (type == PGFontFaceTypeCairo)
        key = u"FreeTypeCairo: ";
    else
        return false;
    if (faceName) key.Append(faceName);
    if (bold) key.Append(u" Bold");
    if (italic) key.Append(u" Italic");
    return true;
}

PGFontCacheEntry* PGFontCacheCreateEntry(PGFontFaceType type, const PWChar* faceName, bool bold, bool italic,
                                         bool fallback) {
    PGFontCacheValue* value = PGFontCacheGetThreadValue();
    PWideString key;
    if (!value || !PGFontCacheMakeKey(type, faceName, bold, italic, key)) return nullptr;
    if (value->initResult != 0) return nullptr;
    if (!faceName) faceName = u"";

    PGFontCacheEntry* entry = new PGFontCacheEntry(type, key);
    FT_Face face = nullptr;
    PGFontSynthesisFlags flags = 0;

    PWideString path;
    PGFontSynthesisFlags installedFlags = 0;
    if (PGFindInstalledFontFile(faceName, bold, italic, path, &installedFlags)) {
        const PNarrowString utf8 = PWideToUtf8String(path.GetBuffer());
        if (FT_New_Face(value->library, utf8.GetBuffer(), 0, &face) == 0)
            flags = installedFlags;
        else
            face = nullptr;
    }
    if (!face) LoadMemoryFace(value->library, faceName, bold, italic, entry->fontData, &flags, &face);
    if (!face && fallback)
        LoadMemoryFace(value->library, kDefaultInternal, bold, italic, entry->fontData, &flags, &face);
    if (!face) {
        delete entry;
        return nullptr;
    }
    entry->ftFace = face;
    entry->synthesis = flags;
    entry->library = value->holder;

    if (type == PGFontFaceTypeCairo) {
        cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(face, 0);
        bool ok = cairo_font_face_status(cairoFace) == CAIRO_STATUS_SUCCESS;
        if (ok) {
            {
                std::lock_guard<std::mutex> guard(g_libraryMutex);
                ++value->holder->liveFaces;
            }
            if (cairo_font_face_set_user_data(cairoFace, &g_libraryKey, value->holder, LibraryFaceGone) !=
                CAIRO_STATUS_SUCCESS) {
                std::lock_guard<std::mutex> guard(g_libraryMutex);
                --value->holder->liveFaces;
                ok = false;
            }
        }
        if (ok) {
            entry->refCount += 1; // this reference belongs to the cairo face
            if (cairo_font_face_set_user_data(cairoFace, &g_entryKey, entry, PGFontCacheFaceDestroyed) !=
                CAIRO_STATUS_SUCCESS)
                ok = false;
        }
        if (!ok) {
            entry->freeing = true;
            cairo_font_face_destroy(cairoFace);
            delete entry; // the FT_Face stays with the library, which may still be read by cairo
            return nullptr;
        }
        entry->cairoFace = cairoFace;
    }
    value->table.Insert(key, entry);
    return entry;
}

void PGFontCacheFreeEntry(PGFontCacheValue* value, PGFontCacheEntry* entry) {
    if (!entry) return;
    entry->freeing = true;
    // Out of the table first, so nothing that cairo calls back while the face goes can find it.
    if (value) value->table.Remove(entry->key);
    if (entry->type == PGFontFaceTypeFreeType) {
        if (entry->ftFace) FT_Done_Face(entry->ftFace);
    } else if (entry->cairoFace && !entry->cairoFaceGone) {
        // cairo may finalise the face much later (its font caches keep faces alive): detach the
        // entry now so that the late destruction cannot call into freed memory.
        cairo_font_face_set_user_data(entry->cairoFace, &g_entryKey, nullptr, nullptr);
        cairo_font_face_destroy(entry->cairoFace);
    }
    delete entry;
}

void PGFontCacheFaceDestroyed(void* data) {
    PGFontCacheEntry* entry = static_cast<PGFontCacheEntry*>(data);
    if (!entry || entry->freeing) return;
    // cairo finalised the face although the cache still owned a reference: it must not be
    // destroyed a second time.
    entry->cairoFaceGone = true;
    PGFontCacheRelease(entry->cairoFace);
}

// ---- Acquire and release ----------------------------------------------------------------------------

void* PGFontCacheAcquire(PGFontFaceType type, const PWChar* faceName, bool bold, bool italic, bool fallback,
                         PGFontSynthesisFlags* synthesis) {
    PGFontCacheValue* value = PGFontCacheGetThreadValue();
    PWideString key;
    if (!value || !PGFontCacheMakeKey(type, faceName, bold, italic, key)) return nullptr;
    PGFontCacheEntry* entry = static_cast<PGFontCacheEntry*>(value->table.Lookup(key));
    if (!entry) entry = PGFontCacheCreateEntry(type, faceName, bold, italic, fallback);
    if (!entry) return nullptr;
    entry->refCount += 1;
    if (synthesis) *synthesis = entry->synthesis;
    return FacePointerOf(entry);
}

void PGFontCacheRelease(void* face) {
    if (!face) return;
    PGFontCacheValue* value = PGFontCacheGetThreadValue();
    if (!value) return;
    PHashTableCursor cursor;
    void* item = nullptr;
    for (bool more = value->table.GetFirst(cursor, &item); more; more = value->table.GetNext(cursor, &item)) {
        PGFontCacheEntry* entry = static_cast<PGFontCacheEntry*>(item);
        if (entry && FacePointerOf(entry) == face) {
            entry->refCount -= 1;
            if (entry->refCount < 1) PGFontCacheFreeEntry(value, entry);
            return;
        }
    }
}

int PGFontCacheGetOpenLibraryCount() {
    return g_openLibraries.load();
}

PGFontCacheEntry* PGFontCacheFindEntry(const PWideString& key) {
    PGFontCacheValue* value = PGFontCacheGetThreadValue();
    if (!value) return nullptr;
    return static_cast<PGFontCacheEntry*>(value->table.Lookup(key));
}

// ---- Static data -------------------------------------------------------------------------------------

void PGSetStaticDataResetEnabled(bool enabled) {
    g_resetEnabled.store(enabled);
}
bool PGIsStaticDataResetEnabled() {
    return g_resetEnabled.load();
}

void PGResetStaticData() {
    if (!g_resetEnabled.load()) return;
    // cairo frees its font records on the reset whoever still uses them: never while a thread's
    // cache holds faces.
    if (!g_tornDown.load() && g_cache && g_cache->GetValueCount() > 0) return;
    cairo_debug_reset_static_data();
}

void PGStaticCleanup() {
    PGResetStaticData();
}
