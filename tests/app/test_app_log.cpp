// The debug log's line format and trimming, and where user alerts go.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_log.h"
#include "runtime/prunloop.h"

namespace {

// Converts a wide string to a UTF-8 std::string so gtest can compare it with narrow literals and
// print it when a check fails.
std::string Narrow(const PWideString& text) {
    return PWideToUtf8String(text.GetBuffer()).ToStd();
}

// Each test starts with an empty techlog and debug logging on; TearDown switches logging off and
// clears again, so no lines carry into the next test.
class DebugLog : public ::testing::Test {
protected:
    void SetUp() override {
        ClearTechlog();
        SetDebugEnabled(true);
    }
    void TearDown() override {
        SetDebugEnabled(false);
        ClearTechlog();
    }
    // The log without the time stamps.
    static std::vector<std::string> Lines() {
        const std::string log = GetTechlog().ToStd();
        std::vector<std::string> lines;
        size_t start = 0;
        // The log is split at each line feed. A trailing piece without one fails the check and is
        // dropped, so callers get only whole lines and strip the 15-character stamp themselves
        // with substr(15).
        while (start < log.size()) {
            const size_t end = log.find('\n', start);
            EXPECT_NE(end, std::string::npos) << "every line ends in a line feed";
            if (end == std::string::npos) break;
            lines.push_back(log.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

// Only the time of day is printed. Day 19000 plus 13*3600000 + 4*60000 + 5*1000 + 7 = 47045007 ms
// prints 13:04:05.007, the same as 47045007 alone would.
TEST(LogTimestamp, FormatsTheTimeOfDay) {
    EXPECT_EQ(Narrow(FormatLogTimestamp(0)), "[00:00:00.000] ");
    // Day 19000 plus 13:04:05.007.
    const uint64_t t = 19000ull * 86400000ull + 13 * 3600000ull + 4 * 60000ull + 5 * 1000ull + 7;
    EXPECT_EQ(Narrow(FormatLogTimestamp(t)), "[13:04:05.007] ");
    // The last millisecond of a day must print as 23:59:59.999 and not roll over.
    EXPECT_EQ(Narrow(FormatLogTimestamp(86400000ull - 1)), "[23:59:59.999] ");
}

// At most three trailing breaks are removed, with "\r\n" counted as one break. Four LFs keep one
// LF, and four CRLF pairs keep one pair. Four CRs keep one CR. Breaks inside the text ("a\rb")
// stay.
TEST(LogTrim, RemovesUpToThreeLineBreaks) {
    struct Case {
        const char16_t* in;
        const char* out;
    } cases[] = {
        {u"text\r\n\r\n", "text"},
        {u"text\n\n\n\n", "text\n"},
        {u"text\r\n\r\n\r\n\r\n", "text\r\n"},
        {u"text\n\r", "text"},
        {u"\r\n", ""},
        {u"", ""},
        {u"a\rb\r", "a\rb"},
        {u"x\r\r\r\r", "x\r"},
    };
    for (const Case& c : cases) {
        PWideString text(c.in);
        TrimTrailingLineBreaks(text);
        // The input's length is streamed with a failure to tell the cases apart, since the input
        // may hold unprintable characters.
        EXPECT_EQ(Narrow(text), c.out) << Narrow(PWideString(c.in)).size();
    }
}

// Each call appends a 15-character "[hh:mm:ss.mmm] " stamp, then the text with its trailing breaks
// trimmed and converted to UTF-8, then a line feed. The third text keeps one of its four line
// feeds, so three calls give four lines.
TEST_F(DebugLog, LinesAreTimestampedTrimmedAndUtf8) {
    AppDebugLog(u"first\r\n");
    AppDebugLog(u"Gr\u00FC\u00DFe \U0001F600");
    AppDebugLog(PWideString(u"four\n\n\n\n"));
    const std::string log = GetTechlog().ToStd();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u) << log;
    // Only three lines carry a stamp. lines[3] is the empty rest after the line feed left in
    // "four\n\n\n\n", not a separate call.
    for (const std::string& line : {lines[0], lines[1], lines[2]}) {
        ASSERT_GE(line.size(), 15u);
        EXPECT_EQ(line[0], '[');
        EXPECT_EQ(line[3], ':');
        EXPECT_EQ(line[6], ':');
        EXPECT_EQ(line[9], '.');
        EXPECT_EQ(line.substr(13, 2), "] ");
    }
    EXPECT_EQ(lines[0].substr(15), "first");
    // This is the UTF-8 form of the wide text, with the character outside the BMP (a surrogate
    // pair in char16_t) as four bytes. The literal is split because 'e' is a hex digit and would
    // otherwise join the "\x9F" escape.
    EXPECT_EQ(lines[1].substr(15), "Gr\xC3\xBC\xC3\x9F"
                                   "e \xF0\x9F\x98\x80");
    EXPECT_EQ(lines[2].substr(15), "four");
    EXPECT_EQ(lines[3], "") << "four line feeds keep one";
}

// With debugging off the text is discarded, not held back, so turning debugging on again does not
// bring back "dropped".
TEST_F(DebugLog, NothingIsKeptWhileDebuggingIsOff) {
    SetDebugEnabled(false);
    EXPECT_FALSE(IsDebugEnabled());
    AppDebugLog(u"dropped");
    EXPECT_TRUE(GetTechlog().IsEmpty());
    SetDebugEnabled(true);
    EXPECT_TRUE(IsDebugEnabled());
    AppDebugLog(u"kept");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].substr(15), "kept");
}

// Four threads each append 200 lines with no order between the threads. The checks need 800 lines
// that all parse and each thread's numbers in order. They fail if appends interleave within a line
// or a line is lost.
TEST_F(DebugLog, LinesOfSeveralThreadsStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                AppDebugLog(PWideString::FromFormat(u"thread %d line %d", t, i));
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 800u);
    int next[4] = {0, 0, 0, 0};
    for (const std::string& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + 15, "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < 4);
        EXPECT_EQ(i, next[t]++) << "one thread's lines keep their order";
    }
}

struct Alert {
    std::u16string caption;
    std::u16string message;
};

// One handler is registered for all three alert tasks. The context is the vector for its kind, so
// the vector that fills shows which task was posted. An ASSERT failing here only returns from this
// handler.
void RecordAlert(PRunLoop*, void* context, PVariantArray* arguments, PVariantArray*) {
    auto* alerts = static_cast<std::vector<Alert>*>(context);
    Alert a;
    ASSERT_EQ(arguments->GetCount(), 2u);
    a.caption = arguments->GetAt(0)->GetString().ToStd();
    a.message = arguments->GetAt(1)->GetString().ToStd();
    alerts->push_back(a);
}

TEST_F(DebugLog, ShowUserAlertLogsAndPostsTheTaskOfItsKind) {
    PRunLoop* loop = PRunLoopGetCurrent(false);
    std::vector<Alert> info, warning, error;
    loop->RegisterTask(OrvaneAppTaskShowUserInfoAlert, PRunLoopModeNormal, &RecordAlert, &info);
    loop->RegisterTask(OrvaneAppTaskShowUserWarningAlert, PRunLoopModeNormal, &RecordAlert, &warning);
    loop->RegisterTask(OrvaneAppTaskShowUserErrorAlert, PRunLoopModeNormal, &RecordAlert, &error);

    // Without a main loop the alert is still logged.
    ShowUserAlert(u"Error", u"lost", UserAlertKindError);
    SetMainRunLoop(loop);
    EXPECT_EQ(GetMainRunLoop(), loop);
    // Kinds are passed as plain numbers. The checks below show 0 and 3 both reaching the info
    // task, 1 the warning task and 2 the error task.
    ShowUserAlert(u"Info", u"zero", 0);
    ShowUserAlert(u"Careful", u"one", 1);
    ShowUserAlert(u"Error", u"two", 2);
    ShowUserAlert(u"Info", u"three", 3);
    // ShowUserAlert only queues the task. The handlers run inside RunUntilIdle below.
    EXPECT_TRUE(info.empty()) << "alerts never show synchronously";
    loop->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourceAll);
    SetMainRunLoop(nullptr);
    PRunLoopReleaseCurrent();

    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].caption, u"Info");
    EXPECT_EQ(info[0].message, u"zero");
    EXPECT_EQ(info[1].message, u"three");
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].caption, u"Careful");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0].message, u"two");

    std::vector<std::string> texts;
    for (const std::string& line : Lines())
        texts.push_back(line.substr(15));
    // Every call, including the one made before a main loop was set, logs "caption: message" in
    // call order.
    EXPECT_EQ(texts, (std::vector<std::string>{"Error: lost", "Info: zero", "Careful: one", "Error: two",
                                               "Info: three"}));
}

// PostMainTask succeeds only with a main loop set and a task registered under the name on it. It
// fails before SetMainRunLoop, before RegisterTask, and again after the loop is cleared.
TEST(MainRunLoop, PostsNeedALoopAndARegisteredName) {
    EXPECT_FALSE(PostMainTask(OrvaneAppTaskPopLastStatusString));
    PRunLoop* loop = PRunLoopGetCurrent(false);
    SetMainRunLoop(loop);
    EXPECT_FALSE(PostMainTask(OrvaneAppTaskPopLastStatusString)) << "not registered";
    int count = 0;
    ASSERT_TRUE(loop->RegisterTask(
        OrvaneAppTaskPopLastStatusString, PRunLoopModeNormal,
        [](PRunLoop*, void* c, PVariantArray*, PVariantArray*) { ++*static_cast<int*>(c); }, &count));
    EXPECT_TRUE(PostMainTask(OrvaneAppTaskPopLastStatusString));
    loop->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourceAll);
    EXPECT_EQ(count, 1);
    SetMainRunLoop(nullptr);
    EXPECT_FALSE(PostMainTask(OrvaneAppTaskPopLastStatusString));
    PRunLoopReleaseCurrent();
    // The first and last entries of the names table are checked, which fixes its index range as 0
    // to OrvaneAppTaskCount - 1.
    EXPECT_EQ(std::u16string(OrvaneAppTaskNames[0]), u"OrvaneAppTask_PushStatusString");
    EXPECT_EQ(std::u16string(OrvaneAppTaskNames[OrvaneAppTaskCount - 1]),
              u"OrvaneAppTask_OnFirmwareUpgradeEnd");
}

} // namespace
