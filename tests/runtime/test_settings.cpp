/*
 * Tests PSettings, a reader of "key = value" text, from where its default file path comes from
 * through parsing to the typed getters that fall back to the caller's default. The fixture sends
 * every log line into a vector through SetLogSink, so each test can count and search the messages.
 * File-based tests point XDG_CONFIG_HOME at a temporary folder with ScopedEnv before calling Load,
 * so Load reads the file that WriteConfig puts there. LoadText parses text from memory and needs
 * no file or environment at all.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "runtime/psettings.h"
#include "tests/common/scoped_env.h"
#include "tests/runtime/file_test_util.h"

using orvane::test::ScopedEnv;
using testutil::TempDir;

namespace {

// Each test gets a fresh temporary folder, an empty log and a PSettings whose sink is installed in
// the constructor, before any Load or getter can log.
struct SettingsFixture : ::testing::Test {
    TempDir dir;
    std::vector<std::string> log;
    PSettings settings;

    SettingsFixture() {
        // The lambda captures nothing and gets the log vector through the context pointer, casting
        // it back for each line it stores.
        settings.SetLogSink(
            [](void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); },
            &log);
    }
    // Matches the layout GetDefaultPath builds under XDG_CONFIG_HOME, so once that variable names
    // the temporary folder, Load finds this file.
    std::string ConfigFile() const { return dir.File("orvane/settings.conf"); }
    void WriteConfig(const std::string& text) {
        // The mkdir result is ignored, so calling WriteConfig again with the folder already
        // present still works; a failed ASSERT here returns only from this helper, not from the
        // test.
        mkdir(dir.File("orvane").c_str(), 0700);
        ASSERT_TRUE(testutil::WriteWhole(ConfigFile(), text));
    }
    bool LogMentions(const std::string& what) const {
        for (const std::string& line : log)
            if (line.find(what) != std::string::npos) return true;
        return false;
    }
};

} // namespace

// Four environments: an absolute XDG_CONFIG_HOME wins, an unset one falls back to HOME/.config, a
// relative one is ignored like an unset one, and with neither variable the path is empty and Load
// fails.
TEST_F(SettingsFixture, PathFollowsXdgConfigHomeElseHome) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/config");
        EXPECT_EQ(PSettings::GetDefaultPath(), "/somewhere/config/orvane/settings.conf");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(PSettings::GetDefaultPath(), "/home/someone/.config/orvane/settings.conf");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir"); // not absolute: ignored
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(PSettings::GetDefaultPath(), "/home/someone/.config/orvane/settings.conf");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_TRUE(PSettings::GetDefaultPath().IsEmpty());
        EXPECT_FALSE(settings.Load());
    }
}

// A missing file makes Load return false but is not worth a log line; every getter then returns
// its default, and GetHexBytes leaves the output untouched, so bytes[0] stays 9.
TEST_F(SettingsFixture, MissingFileMeansDefaultsWithoutALogLine) {
    ASSERT_TRUE(dir.Ok());
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.Path().c_str());
    EXPECT_FALSE(settings.Load());
    EXPECT_EQ(settings.GetCount(), 0u);
    EXPECT_EQ(settings.GetString("a", "dflt"), "dflt");
    EXPECT_EQ(settings.GetInt("n", 42), 42);
    EXPECT_TRUE(settings.GetBool("b", true));
    uint8_t bytes[2] = {9, 9};
    EXPECT_FALSE(settings.GetHexBytes("h", bytes, 2));
    EXPECT_EQ(bytes[0], 9);
    EXPECT_TRUE(log.empty());
}

TEST_F(SettingsFixture, ReadsKeyValueLines) {
    ASSERT_TRUE(dir.Ok());
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.Path().c_str());
    // Covers # and ; comments, a blank line, trimmed spaces and CR, a split at the first "=" only,
    // a repeated key, an empty value and a last line without a line feed.
    WriteConfig("# a comment\n"
                "\n"
                "  name =  some value with = sign  \r\n"
                "; another comment\n"
                "count=17\n"
                "negative = -5\n"
                "flag = Yes\n"
                "off = 0\n"
                "bytes = 00ff7A\n"
                "count = 18\n"
                "empty =\n"
                "last=no line feed");
    ASSERT_TRUE(settings.Load());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(settings.GetString("name", ""), "some value with = sign");
    EXPECT_EQ(settings.GetInt("count", 0), 18); // a later line wins
    EXPECT_EQ(settings.GetInt("negative", 0), -5);
    EXPECT_TRUE(settings.GetBool("flag", false));
    EXPECT_FALSE(settings.GetBool("off", true));
    uint8_t bytes[3] = {};
    ASSERT_TRUE(settings.GetHexBytes("bytes", bytes, 3));
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x7A);
    EXPECT_TRUE(settings.Has("empty"));
    EXPECT_EQ(settings.GetString("empty", "x"), "");
    EXPECT_EQ(settings.GetString("last", ""), "no line feed");
    EXPECT_FALSE(settings.Has("Name")); // keys are case-sensitive
    // name, count, negative, flag, off, bytes, empty and last make 8 keys; the second count
    // replaces the first instead of adding an entry.
    EXPECT_EQ(settings.GetCount(), 8u);
}

// LoadText stores bad values without complaint; each getter call that refuses a value logs exactly
// one line naming the key.
TEST_F(SettingsFixture, MalformedValuesGiveTheDefaultAndOneLineWithoutTheValue) {
    const std::string text = "number = 12abc\n"
                             "big = 99999999999999999999\n"
                             "range = 500\n"
                             "flag = maybe\n"
                             "key = 0123456789abcdef0123456789abcdeX\n"
                             "short = 0123\n";
    settings.LoadText(text.data(), text.size());
    struct Case {
        const char* key;
        std::function<bool()> takesDefault;
    };
    // Shared by both hex cases and checked after the loop, to show that a refused value writes
    // nothing.
    uint8_t key[16] = {};
    // Trailing letters, int overflow, a value outside 0..100, an unknown boolean word, 32 hex
    // digits ending in a non-hex one, and 4 digits where 16 bytes are wanted.
    const Case cases[] = {
        {"number", [&] { return settings.GetInt("number", 7) == 7; }},
        {"big", [&] { return settings.GetInt("big", 7) == 7; }},
        {"range", [&] { return settings.GetInt("range", 7, 0, 100) == 7; }},
        {"flag", [&] { return settings.GetBool("flag", true); }},
        {"key", [&] { return !settings.GetHexBytes("key", key, 16); }},
        {"short", [&] { return !settings.GetHexBytes("short", key, 16); }},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_TRUE(c.takesDefault()) << c.key;
        ASSERT_EQ(log.size(), 1u) << c.key;
        EXPECT_NE(log[0].find(c.key), std::string::npos) << log[0];
    }
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(key[i], 0) << "a refused value leaves the output alone";
    log.clear();
    // The same stored 500 passes a 0..1000 range silently, so the earlier refusal came from the
    // range and not from the text.
    EXPECT_EQ(settings.GetInt("range", 7, 0, 1000), 500);
    EXPECT_TRUE(log.empty());
}

// Lines with no "=", with an empty key or with a space in the key are each skipped and logged by
// line number, giving 3 lines; the text of those lines never appears in the log.
TEST_F(SettingsFixture, MalformedLinesAreLoggedByNumberOnly) {
    const std::string text = "good = 1\n"
                             "this line has no equals sign 5ecret\n"
                             "= value without key s3cret\n"
                             "also good=2\n";
    settings.LoadText(text.data(), text.size());
    EXPECT_EQ(settings.GetInt("good", 0), 1);
    EXPECT_FALSE(settings.Has("also good")); // a key with a space is not a key
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(LogMentions("line 2"));
    EXPECT_TRUE(LogMentions("line 3"));
    EXPECT_TRUE(LogMentions("line 4"));
    EXPECT_FALSE(LogMentions("5ecret"));
    EXPECT_FALSE(LogMentions("s3cret"));
}

// A folder in place of the file, and a file over MaxFileBytes, each make Load fail with one log
// line and hold nothing.
TEST_F(SettingsFixture, UnreadableOrOversizedFileCountsAsEmpty) {
    ASSERT_TRUE(dir.Ok());
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.Path().c_str());
    // A folder where the file should be.
    mkdir(dir.File("orvane").c_str(), 0700);
    mkdir(ConfigFile().c_str(), 0700);
    EXPECT_FALSE(settings.Load());
    EXPECT_EQ(log.size(), 1u);
    // Removed so that WriteConfig can create a regular file at the same path.
    rmdir(ConfigFile().c_str());

    log.clear();
    // 4 bytes of "a=1\n" plus MaxFileBytes filler exceeds the limit by 4, so the whole file is
    // dropped and even its first valid line is not kept.
    WriteConfig("a=1\n" + std::string(PSettings::MaxFileBytes, '#'));
    EXPECT_FALSE(settings.Load());
    EXPECT_FALSE(settings.Has("a"));
    EXPECT_EQ(log.size(), 1u);

    // A reload replaces what was held.
    log.clear();
    WriteConfig("b=2\n");
    EXPECT_TRUE(settings.Load());
    EXPECT_EQ(settings.GetInt("b", 0), 2);
    EXPECT_TRUE(log.empty());
}

// With no sink set, the same message goes to standard error with a "settings: " prefix followed by
// the key.
TEST(PSettings, LogGoesToStandardErrorWithoutASink) {
    PSettings settings;
    const std::string text = "n = x\n";
    settings.LoadText(text.data(), text.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(settings.GetInt("n", 3), 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("settings: n "), std::string::npos) << err;
}
