/*
 * Tests the per-thread font cache: key strings built from face type, name and style words,
 * reference counting on acquire and release, fallback to the built-in default face, built-in
 * families and the bold and italic synthesis flags they report, and separation between threads.
 * Most checks run through RunOnFontThread and inspect entries with PGFontCacheFindEntry. The last
 * two tests free caches and reset static data while cairo may still hold faces, then check that
 * later drawing gives the same pixels and still succeeds.
 */
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

#include "graphics/pgfontcache.h"
#include "graphics/pgtext.h"
#include "tests/graphics/graphics_test_util.h"

namespace {

// Returns an empty string for a null face or a missing name, so comparisons never dereference
// null.
std::string FamilyOf(FT_Face face) {
    return face && face->family_name ? face->family_name : "";
}
std::string StyleOf(FT_Face face) {
    return face && face->style_name ? face->style_name : "";
}

// Each row pairs a request with its key: the type picks the prefix ("FreeTypeCairo: " or
// "FreeType: "), Bold comes before Italic, the name keeps its case, and a null name leaves only
// the prefix.
TEST(FontCacheKeyTest, Table) {
    struct Case {
        PGFontFaceType type;
        const PWChar* name;
        bool bold, italic;
        const PWChar* key;
    };
    const Case cases[] = {
        {PGFontFaceTypeCairo, u"Arial", true, false, u"FreeTypeCairo: Arial Bold"},
        {PGFontFaceTypeCairo, u"Arial", false, false, u"FreeTypeCairo: Arial"},
        {PGFontFaceTypeFreeType, u"LCD", false, true, u"FreeType: LCD Italic"},
        {PGFontFaceTypeCairo, u"arial", true, true, u"FreeTypeCairo: arial Bold Italic"},
        {PGFontFaceTypeCairo, nullptr, false, false, u"FreeTypeCairo: "},
    };
    for (const Case& c : cases) {
        PWideString key;
        ASSERT_TRUE(PGFontCacheMakeKey(c.type, c.name, c.bold, c.italic, key));
        // Converted to UTF-8 only so that a wrong key is printed readably.
        EXPECT_TRUE(key == c.key) << PWideToUtf8String(key.GetBuffer()).GetBuffer();
    }
    PWideString key(u"unchanged");
    // A face type with no known prefix makes key building return false.
    EXPECT_FALSE(PGFontCacheMakeKey(static_cast<PGFontFaceType>(3), u"Arial", false, false, key));
}

TEST(FontCacheTest, AcquireCountsReferencesAndKeepsTheEntry) {
    RunOnFontThread([] {
        void* first = PGFontCacheAcquire(PGFontFaceTypeCairo, u"Arial", false, false, true, nullptr);
        ASSERT_NE(first, nullptr);
        PGFontCacheEntry* entry = PGFontCacheFindEntry(u"FreeTypeCairo: Arial");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->refCount, 2); // one for the cairo face, one for this acquire
        void* second = PGFontCacheAcquire(PGFontFaceTypeCairo, u"Arial", false, false, true, nullptr);
        EXPECT_EQ(second, first);
        // A second acquire of the same key returns the same pointer and adds one reference, 2 to
        // 3.
        EXPECT_EQ(entry->refCount, 3);
        PGFontCacheRelease(first);
        PGFontCacheRelease(second);
        // Both releases take it from 3 to 1; the reference left belongs to the cairo face, so the
        // entry stays findable.
        EXPECT_EQ(entry->refCount, 1);
        EXPECT_EQ(PGFontCacheFindEntry(u"FreeTypeCairo: Arial"), entry);
        // Keys are case-sensitive: another spelling is another entry.
        void* lower = PGFontCacheAcquire(PGFontFaceTypeCairo, u"arial", false, false, true, nullptr);
        EXPECT_NE(lower, first);
        PGFontCacheRelease(lower);
        // Releasing a face the cache does not know changes nothing.
        int unrelated = 0;
        PGFontCacheRelease(&unrelated);
        EXPECT_EQ(entry->refCount, 1);
    });
}

TEST(FontCacheTest, UnknownFaceFallsBackToDefaultInternalOnlyWhenAsked) {
    RunOnFontThread([] {
        // Flags start at 99 so the test sees the acquire overwrite them; the fallback face has a
        // real Bold style, so no synthesis is reported although bold was asked for.
        PGFontSynthesisFlags flags = 99;
        void* face = PGFontCacheAcquire(PGFontFaceTypeCairo, u"No Such Face", true, false, true, &flags);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(flags, 0u);
        PGFontCacheEntry* entry = PGFontCacheFindEntry(u"FreeTypeCairo: No Such Face Bold");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(FamilyOf(entry->ftFace), "Tuffy");
        EXPECT_EQ(StyleOf(entry->ftFace), "Bold");
        EXPECT_TRUE(entry->fontData.IsExternal());
        PGFontCacheRelease(face);

        // With fallback turned off a missing face yields null and leaves no entry behind.
        EXPECT_EQ(PGFontCacheAcquire(PGFontFaceTypeCairo, u"Other Missing Face", false, false, false, &flags),
                  nullptr);
        EXPECT_EQ(PGFontCacheFindEntry(u"FreeTypeCairo: Other Missing Face"), nullptr);
        EXPECT_EQ(PGFontCacheAcquire(static_cast<PGFontFaceType>(0), u"Arial", false, false, true, &flags),
                  nullptr);
        // The Cairo entry released above still holds its cairo face's reference, so it is the one
        // entry left.
        EXPECT_EQ(PGFontCacheGetThreadValue()->table.GetCount(), 1u);
    });
}

TEST(FontCacheTest, BuiltInFamiliesAndSynthesisFlags) {
    struct Case {
        const PWChar* family;
        bool bold, italic;
        const char* ftFamily;
        const char* ftStyle;
        PGFontSynthesisFlags flags;
    };
    // Built-in names match in any case, unlike cache keys. Flags name what the embedded data
    // lacks: LCD has only Regular, so bold and italic give both flags, while Vera has Bold but no
    // italic, giving only PGFontSynthesizeItalic.
    const Case cases[] = {
        {u"LCD", false, false, "DSEG14 Classic", "Regular", 0},
        {u"LCD", true, false, "DSEG14 Classic", "Regular", PGFontSynthesizeBold},
        {u"lcd", true, true, "DSEG14 Classic", "Regular", PGFontSynthesizeBold | PGFontSynthesizeItalic},
        {u"LCD (Alternate)", false, false, "DSEG14 Modern", "Regular", 0},
        {u"LCD (ALTERNATE)", true, false, "DSEG14 Modern", "Bold", 0},
        {u"Bitstream Vera Sans", false, false, "Bitstream Vera Sans", "Roman", 0},
        {u"bitstream vera sans", true, true, "Bitstream Vera Sans", "Bold", PGFontSynthesizeItalic},
        {u"Default Internal", false, true, "Tuffy", "Regular", PGFontSynthesizeItalic},
        {u"DEFAULT INTERNAL", true, false, "Tuffy", "Bold", 0},
    };
    RunOnFontThread([&cases] {
        for (const Case& c : cases) {
            const std::string label = PWideToUtf8String(c.family).GetBuffer();
            PMemoryBuffer data;
            PGFontSynthesisFlags flags = 99;
            ASSERT_TRUE(PGLookupBuiltInFont(c.family, c.bold, c.italic, data, &flags)) << label;
            EXPECT_EQ(flags, c.flags) << label;
            EXPECT_TRUE(data.IsExternal()) << label;
            // A lower bound that an empty or truncated buffer would fail.
            EXPECT_GT(data.GetSize(), 10000u) << label;

            // For the FreeType type the acquire returns a pointer to an FT_Face, and fallback is
            // off, so each family must be found by itself.
            FT_Face* face = static_cast<FT_Face*>(
                PGFontCacheAcquire(PGFontFaceTypeFreeType, c.family, c.bold, c.italic, false, &flags));
            ASSERT_NE(face, nullptr) << label;
            EXPECT_EQ(FamilyOf(*face), c.ftFamily) << label;
            EXPECT_EQ(StyleOf(*face), c.ftStyle) << label;
            EXPECT_EQ(flags, c.flags) << label;
            PWideString key;
            PGFontCacheMakeKey(PGFontFaceTypeFreeType, c.family, c.bold, c.italic, key);
            // A FreeType-type entry lives only as long as its references.
            PGFontCacheRelease(face);
            // Unlike the Cairo entries above, nothing keeps a reference for a cairo face here.
            EXPECT_EQ(PGFontCacheFindEntry(key), nullptr) << label;
        }
    });
    PMemoryBuffer data;
    // Without the parentheses the name is not built in; a null flags pointer is accepted.
    EXPECT_FALSE(PGLookupBuiltInFont(u"LCD Alternate", false, false, data, nullptr));
    EXPECT_FALSE(PGLookupBuiltInFont(nullptr, false, false, data, nullptr));
}

TEST(FontCacheTest, EachThreadHasItsOwnLibraryAndFaces) {
    // The workers keep their caches until the main thread has compared them, so no address can be
    // reused in between.
    struct Seen {
        FT_Library library = nullptr;
        void* face = nullptr;
        std::string family;
    };
    Seen seen[2];
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool compared = false;
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // Each worker records its library, face and family, then reports arrival and blocks until
        // the main thread has compared; the 10-second limit keeps a failed main thread from
        // hanging the workers forever.
        threads[i] = std::thread([&, i] {
            seen[i].library = PGFontCacheGetThreadValue()->library;
            seen[i].face =
                PGFontCacheAcquire(PGFontFaceTypeCairo, u"Default Internal", false, false, true, nullptr);
            PGFontCacheEntry* entry = PGFontCacheFindEntry(u"FreeTypeCairo: Default Internal");
            if (entry) seen[i].family = FamilyOf(entry->ftFace);
            std::unique_lock<std::mutex> lock(mutex);
            ++arrived;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return compared; });
            lock.unlock();
            PGFontCacheRelease(seen[i].face);
            // The face is released first, then the worker's whole cache.
            PGFontCacheReleaseThread();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Checking the wait result turns a timeout into a failure rather than comparing
        // half-filled records.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; }));
    }
    // The main thread gets a cache of its own, which must differ from both workers'.
    const FT_Library mine = PGFontCacheGetThreadValue()->library;
    EXPECT_NE(mine, nullptr);
    EXPECT_NE(seen[0].library, nullptr);
    EXPECT_NE(mine, seen[0].library);
    EXPECT_NE(mine, seen[1].library);
    EXPECT_NE(seen[0].library, seen[1].library);
    EXPECT_NE(seen[0].face, nullptr);
    EXPECT_NE(seen[0].face, seen[1].face);
    EXPECT_EQ(seen[0].family, "Tuffy");
    EXPECT_EQ(seen[1].family, "Tuffy");
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the lock so a worker testing its wait predicate cannot miss the change.
        compared = true;
    }
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
}

// Draws a word with the default font into a fresh image.
std::vector<unsigned char> RenderWord() {
    Canvas canvas(120, 40);
    PGText text;
    text.SetText(u"Orvane");
    text.SetPosition(60, 20);
    text.GetFont().SetSize(24, 0, 0);
    text.Draw(canvas.cr());
    // Drawing must leave the context without error.
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    return canvas.Bytes();
}

TEST(FontCacheTest, FreeingACacheWhileCairoStillHoldsItsFacesIsSafe) {
    // cairo keeps recently used scaled fonts (and so their faces) after the last PGFont let go; the
    // cache is freed under them, and later drawing on other threads must be unaffected.
    std::vector<unsigned char> first, second, third;
    RunOnFontThread([&first] { first = RenderWord(); });
    RunOnFontThread([&second] { second = RenderWord(); });
    // Overwrites the second worker's image with the main thread's, which must match the first
    // worker's pixel for pixel.
    second = RenderWord(); // on the main thread, with its own cache
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    size_t inked = 0;
    // Counts nonzero bytes at offset 3 of each four-byte group; more than 100 shows the word
    // really left ink rather than two blank images matching.
    for (size_t i = 3; i < first.size(); i += 4)
        inked += first[i] != 0;
    EXPECT_GT(inked, 100u);
    // Once no thread holds a cache, cairo's static data may be reset (the test program allows it);
    // the faces that cairo still kept are finalised now, without calling into freed entries.
    EXPECT_TRUE(PGFontCacheReleaseThread());
    // The freed caches' libraries wait for cairo to let go of their faces.
    EXPECT_GE(PGFontCacheGetOpenLibraryCount(), 1);
    // The reset finalises the faces cairo still kept, which lets the remaining libraries close.
    PGResetStaticData();
    EXPECT_EQ(PGFontCacheGetOpenLibraryCount(), 0);
    // A fresh thread after the reset must still draw the same image.
    RunOnFontThread([&third] { third = RenderWord(); });
    EXPECT_EQ(first, third);
}

TEST(FontCacheTest, ResetWaitsWhileAThreadHoldsFaces) {
    // A reset now would free cairo's records of this thread's faces; it must not happen.
    RunOnFontThread([] {
        void* face = PGFontCacheAcquire(PGFontFaceTypeCairo, u"LCD", false, false, true, nullptr);
        ASSERT_NE(face, nullptr);
        // Reset is called while this thread holds the face; drawing with it afterwards must
        // succeed and leave opaque pixels.
        PGResetStaticData();
        Canvas canvas(40, 20);
        cairo_set_font_face(canvas.cr(), static_cast<cairo_font_face_t*>(face));
        cairo_set_font_size(canvas.cr(), 12);
        cairo_move_to(canvas.cr(), 2, 15);
        cairo_show_text(canvas.cr(), "88");
        EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
        EXPECT_GT(canvas.CountOpaque(0), 0);
        PGFontCacheRelease(face);
    });
}

} // namespace
