/*
 * Tests how installed font files are found through fontconfig: value names built from family and
 * style words, listing scalable faces, prefix lookup by family name, choosing a file for a bold or
 * italic request along with synthesis flags, and how the cache uses installed files.
 * PrivateFontsTest copies known fonts under new names into a temporary folder and builds FcConfig
 * objects holding only chosen files, so results do not depend on the system's fonts. Tests that
 * install a config with PGSetFontConfig clear it again before destroying it.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "graphics/pgfontcache.h"
#include "graphics/pgfontfiles.h"
#include "tests/graphics/graphics_test_util.h"

namespace {

// Gives gtest a std::string it can compare and print.
std::string Narrow(const PWideString& s) {
    return PWideToUtf8String(s.GetBuffer()).GetBuffer();
}

TEST(FontValueNameTest, FamilyAndStyleWords) {
    struct Case {
        const char* family;
        const char* style;
        const char* name;
    };
    // Roman, Regular, Book and normal are dropped, Oblique becomes Italic, other words such as
    // Condensed are kept, a null style and stray spaces are tolerated, and every name ends with "
    // (TrueType)".
    const Case cases[] = {
        {"Bitstream Vera Sans", "Roman", "Bitstream Vera Sans (TrueType)"},
        {"Bitstream Vera Sans", "Bold", "Bitstream Vera Sans Bold (TrueType)"},
        {"Tuffy", "Regular", "Tuffy (TrueType)"},
        {"Some Face", "Book", "Some Face (TrueType)"},
        {"Some Face", "normal", "Some Face (TrueType)"},
        {"DejaVu Sans", "Condensed Bold Oblique", "DejaVu Sans Condensed Bold Italic (TrueType)"},
        {"Arial", "Bold Italic", "Arial Bold Italic (TrueType)"},
        {"Arial", nullptr, "Arial (TrueType)"},
        {"Arial", "  Regular  Black ", "Arial Black (TrueType)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(PGMakeFontValueName(c.family, c.style)), c.name) << c.name;
}

// A private font folder with its own fontconfig configuration.
class PrivateFontsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR falls back to /tmp; mkdtemp fills in the XXXXXX suffix.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-fonts-XXXXXX";
        // mkdtemp rewrites its argument, so it needs a writable buffer ending in a terminator.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        dir_ = buffer.data();
        // Copied under new names: the lookup must report the files it was given.
        Copy(SystemFontPath("ttf-bitstream-vera/Vera.ttf"), "a-vera.ttf");
        Copy(SystemFontPath("ttf-bitstream-vera/VeraBd.ttf"), "b-vera-bold.ttf");
        Copy(SystemFontPath("tuffy/Tuffy.ttf"), "c-tuffy.ttf");
        // An absolute path, not one resolved through SystemFontPath.
        Copy("/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf", "d-dejavu-bold-oblique.ttf");
        // A non-font file the listing must skip; it is not in files_, so TearDown removes it
        // separately.
        std::ofstream(dir_ + "/notes.txt") << "not a font\n";
    }
    void TearDown() override {
        // Clears the global config first so nothing keeps using one a test has destroyed.
        PGSetFontConfig(nullptr);
        for (const std::string& f : files_)
            std::remove(f.c_str());
        std::remove((dir_ + "/notes.txt").c_str());
        // rmdir succeeds only on an empty folder, hence every file is removed first.
        rmdir(dir_.c_str());
    }
    void Copy(const std::string& from, const std::string& name) {
        std::ifstream in(from, std::ios::binary);
        // A fatal failure here ends only Copy, not SetUp; the message names the packages that
        // provide the fonts.
        ASSERT_TRUE(in.good()) << from << " (install fonts-dejavu-core, ttf-bitstream-vera, fonts-tuffy)";
        const std::string to = dir_ + "/" + name;
        std::ofstream(to, std::ios::binary) << in.rdbuf();
        files_.push_back(to);
    }
    // A configuration holding the given files in this order.
    FcConfig* MakeConfig(const std::vector<std::string>& names) {
        // The caller owns the returned config and must pass it to FcConfigDestroy; the result of
        // adding each file is not checked.
        FcConfig* config = FcConfigCreate();
        for (const std::string& name : names) {
            const std::string path = dir_ + "/" + name;
            FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()));
        }
        return config;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(PrivateFontsTest, ListsScalableFacesSortedByName) {
    // Files are added in reverse name order and the non-font comes last; four faces come back
    // sorted by name, each with the path of its copy.
    FcConfig* config = MakeConfig(
        {"d-dejavu-bold-oblique.ttf", "c-tuffy.ttf", "b-vera-bold.ttf", "a-vera.ttf", "notes.txt"});
    PStringArray names, paths;
    ASSERT_TRUE(PGListInstalledFonts(config, names, paths));
    ASSERT_EQ(names.GetCount(), 4u);
    const char* expected[][2] = {{"Bitstream Vera Sans (TrueType)", "a-vera.ttf"},
                                 {"Bitstream Vera Sans Bold (TrueType)", "b-vera-bold.ttf"},
                                 {"DejaVu Sans Bold Italic (TrueType)", "d-dejavu-bold-oblique.ttf"},
                                 {"Tuffy (TrueType)", "c-tuffy.ttf"}};
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        EXPECT_EQ(Narrow(*names.GetAt(i)), expected[i][0]);
        EXPECT_EQ(Narrow(*paths.GetAt(i)), Path(expected[i][1]));
    }
    FcConfigDestroy(config);
}

TEST_F(PrivateFontsTest, PrefixMatchPrefersTheShortestNameInEitherOrder) {
    // Both add orders are tried, so the choice cannot depend on order. The case-insensitive prefix
    // matches both Vera files, and the shorter name, the regular face, wins.
    for (bool boldFirst : {false, true}) {
        FcConfig* config = boldFirst ? MakeConfig({"b-vera-bold.ttf", "a-vera.ttf"})
                                     : MakeConfig({"a-vera.ttf", "b-vera-bold.ttf"});
        PWideString name, path;
        ASSERT_TRUE(PGFindInstalledFont(config, u"bitstream VERA sans", name, path)) << boldFirst;
        EXPECT_EQ(Narrow(name), "Bitstream Vera Sans (TrueType)");
        EXPECT_EQ(Narrow(path), Path("a-vera.ttf"));
        ASSERT_TRUE(PGFindInstalledFont(config, u"Bitstream Vera Sans Bold", name, path));
        EXPECT_EQ(Narrow(path), Path("b-vera-bold.ttf"));
        // No fontconfig aliases: a generic family that is not installed is simply missing.
        EXPECT_FALSE(PGFindInstalledFont(config, u"Sans", name, path));
        EXPECT_TRUE(path.IsEmpty());
        FcConfigDestroy(config);
    }
}

TEST_F(PrivateFontsTest, InstalledFileForStyleRequests) {
    FcConfig* config = MakeConfig({"a-vera.ttf", "b-vera-bold.ttf", "d-dejavu-bold-oblique.ttf"});
    // Installed globally so that PGFindInstalledFontFile and the cache use this config.
    PGSetFontConfig(config);
    struct Case {
        const PWChar* name;
        bool bold, italic;
        bool found;
        const char* file;
        PGFontSynthesisFlags flags;
    };
    // An italic request with no italic file falls back to the regular file with the italic flag.
    // Tuffy is not in this config, so it is not found. For the missing Arial the bold flag is
    // still reported.
    const Case cases[] = {
        {u"Bitstream Vera Sans", true, false, true, "b-vera-bold.ttf", 0},
        {u"Bitstream Vera Sans", false, true, true, "a-vera.ttf", PGFontSynthesizeItalic},
        {u"Bitstream Vera Sans", true, true, true, "b-vera-bold.ttf", PGFontSynthesizeItalic},
        {u"DejaVu Sans", true, true, true, "d-dejavu-bold-oblique.ttf", 0},
        {u"Tuffy", false, false, false, "", 0},
        {u"Arial", true, false, false, "", PGFontSynthesizeBold},
    };
    for (const Case& c : cases) {
        PWideString path;
        PGFontSynthesisFlags flags = 99;
        const std::string label = Narrow(c.name);
        EXPECT_EQ(PGFindInstalledFontFile(c.name, c.bold, c.italic, path, &flags), c.found) << label;
        EXPECT_EQ(Narrow(path), c.found ? Path(c.file) : "") << label;
        EXPECT_EQ(flags, c.flags) << label << c.bold << c.italic;
    }
    // The cache prefers the installed file to the embedded copy and keeps the file's own style.
    RunOnFontThread([] {
        PGFontSynthesisFlags flags = 99;
        void* vera =
            PGFontCacheAcquire(PGFontFaceTypeCairo, u"Bitstream Vera Sans", false, false, true, &flags);
        ASSERT_NE(vera, nullptr);
        PGFontCacheEntry* entry = PGFontCacheFindEntry(u"FreeTypeCairo: Bitstream Vera Sans");
        ASSERT_NE(entry, nullptr);
        // A size of zero shows the face was loaded from the installed file, not from embedded
        // data.
        EXPECT_EQ(entry->fontData.GetSize(), 0u);
        void* dejavu = PGFontCacheAcquire(PGFontFaceTypeCairo, u"DejaVu Sans", true, true, false, &flags);
        ASSERT_NE(dejavu, nullptr);
        // DejaVu's installed file is itself Bold Oblique, so nothing is synthesised and no
        // fallback is needed.
        EXPECT_EQ(flags, 0u);
        entry = PGFontCacheFindEntry(u"FreeTypeCairo: DejaVu Sans Bold Italic");
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->ftFace->family_name, "DejaVu Sans");
        PGFontCacheRelease(vera);
        PGFontCacheRelease(dejavu);
    });
    PGSetFontConfig(nullptr);
    FcConfigDestroy(config);
}

TEST_F(PrivateFontsTest, UnreadableInstalledFileFallsThroughToTheBuiltInFace) {
    FcConfig* config = MakeConfig({"b-vera-bold.ttf"});
    // fontconfig scanned the good file; the one that breaks afterwards is the bold face.
    std::ofstream(Path("b-vera-bold.ttf"), std::ios::binary | std::ios::trunc) << "broken";
    PGSetFontConfig(config);
    RunOnFontThread([] {
        void* face =
            PGFontCacheAcquire(PGFontFaceTypeCairo, u"Bitstream Vera Sans", true, false, false, nullptr);
        ASSERT_NE(face, nullptr);
        PGFontCacheEntry* entry = PGFontCacheFindEntry(u"FreeTypeCairo: Bitstream Vera Sans Bold");
        ASSERT_NE(entry, nullptr);
        EXPECT_GT(entry->fontData.GetSize(), 0u); // the embedded copy
        EXPECT_STREQ(entry->ftFace->style_name, "Bold");
        PGFontCacheRelease(face);
    });
    PGSetFontConfig(nullptr);
    FcConfigDestroy(config);
}

TEST(EmptyFontConfigTest, TheTestProgramSeesNoInstalledFonts) {
    PStringArray names, paths;
    // With a null config the call still succeeds and returns an empty list.
    ASSERT_TRUE(PGListInstalledFonts(nullptr, names, paths));
    EXPECT_EQ(names.GetCount(), 0u);
}

} // namespace
