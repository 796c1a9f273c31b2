/*
 * Exercises the device data cache: user data items (alarms, calculation PIDs, page texts) kept
 * under ids built from profile, item type and index, and device lists (PID info, display info,
 * default pages) that are appended as the device reports them. A FakeWorker is installed with
 * SetWorkerTaskPoster and records every task the cache posts, so each Set or Erase of a cached
 * item can be checked to post one write or erase while the worker lock is held. Invalid ids must
 * post nothing. Every test starts and ends with ResetDeviceDataCache, and TearDown removes the
 * poster first so the reset posts nowhere. The last test races a second thread that clears and
 * refills the cache against main-thread edits and reads.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/device_cache.h"
#include "app/core/worker_lock.h"
#include "tests/app/cache_records.h"

namespace {

// One recorded post. id is -1 when the first argument is missing or not an Int64, and bytes stays
// empty unless a second String argument is present.
struct PostedTask {
    std::u16string name;
    uint32_t argumentCount;
    int64_t id;
    std::u16string bytes; // the write's second argument
    bool underWorkerLock;
};

// Stands in for the worker's run loop: records what the cache asks for.
struct FakeWorker {
    std::vector<PostedTask> posted;

    // The cache calls this while posting, so reading the lock's owner here shows whether the cache
    // still holds the worker lock at that moment.
    static void Post(void* context, const PWChar* taskName, const PVariantArray& arguments) {
        FakeWorker* self = static_cast<FakeWorker*>(context);
        PostedTask t;
        t.name = taskName;
        t.argumentCount = arguments.GetCount();
        t.id = arguments.GetCount() > 0 && arguments.GetAt(0)->GetKind() == PVariantKindInt64
                   ? arguments.GetAt(0)->GetInt64()
                   : -1;
        if (arguments.GetCount() > 1 && arguments.GetAt(1)->GetKind() == PVariantKindString)
            t.bytes = arguments.GetAt(1)->GetString().ToStd();
        t.underWorkerLock = PLockIsOwnedByCurrentThread(GetWorkerLock().GetLock());
        self->posted.push_back(t);
    }
};

class DeviceCache : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDeviceDataCache();
        SetWorkerTaskPoster(&FakeWorker::Post, &worker);
    }
    void TearDown() override {
        SetWorkerTaskPoster(nullptr, nullptr);
        ResetDeviceDataCache();
    }

    // The record is zeroed first so that unset fields compare equal in memcmp checks. strncpy
    // stops one byte short of the field, leaving the memset zero as the terminator.
    static PidInfo Pid(uint32_t index, uint32_t number, const char* acronym) {
        PidInfo p;
        std::memset(&p, 0, sizeof p);
        p.PidIndex = index;
        p.PidNumber = number;
        p.DefaultPrecision = 2;
        std::strncpy(p.Acronym, acronym, sizeof p.Acronym - 1);
        std::strcpy(p.Units, "dev");
        std::strcpy(p.Name, "Device name");
        return p;
    }

    // Every alarm built here shares duration and condition, so stored alarms differ only in
    // display_text.
    static AlarmRecord Alarm(const char* text) {
        AlarmRecord a;
        std::memset(&a, 0, sizeof a);
        a.enabled = 1;
        a.duration = 9;
        std::strcpy(a.display_text, text);
        std::strcpy(a.condition_expression, "pid(10) > 3");
        return a;
    }

    FakeWorker worker;
};

TEST_F(DeviceCache, SetPostsAWriteUnderTheLock) {
    ASSERT_TRUE(SetAlarm(2, 3, Alarm("Hot")));
    ASSERT_EQ(worker.posted.size(), 1u);
    EXPECT_EQ(worker.posted[0].name, u"WorkerTask_WriteUserDataItem");
    EXPECT_EQ(worker.posted[0].argumentCount, 2u);
    // 0x2203 is profile 2 in the top hex digit, the alarm type 0x200 and index 3. This is the
    // layout MakeUserDataItemId(profile, 0x200, index) gives for alarms below.
    EXPECT_EQ(worker.posted[0].id, 0x2203);
    EXPECT_TRUE(worker.posted[0].underWorkerLock);
    // The write carries the stored bytes, whatever the cache holds when it runs.
    UserDataItem stored;
    ASSERT_TRUE(GetUserDataItem(0x2203, stored));
    EXPECT_EQ(worker.posted[0].bytes, UserDataItemBytesToText(stored.bytes).ToStd());

    AlarmRecord back;
    ASSERT_TRUE(GetAlarm(2, 3, back));
    EXPECT_STREQ(back.display_text, "Hot");
    EXPECT_EQ(back.duration, 9);

    // A second store replaces the bytes in place and posts again.
    ASSERT_TRUE(SetAlarm(2, 3, Alarm("Cold")));
    // Still one item: storing the same id replaces the entry rather than adding a second one.
    EXPECT_EQ(GetUserDataItemCount(), 1u);
    ASSERT_TRUE(GetAlarm(2, 3, back));
    EXPECT_STREQ(back.display_text, "Cold");
    EXPECT_EQ(worker.posted.size(), 2u);
}

// Erasing ids that are not cached returns true but posts nothing. Only after SetCalcPid has cached
// 0x3300 (profile 3, type 0x300, index 0) does an erase post WorkerTask_EraseUserDataItem.
TEST_F(DeviceCache, EraseOfAnUncachedItemPostsNothing) {
    EXPECT_TRUE(EraseAlarm(1, 4));
    EXPECT_TRUE(EraseCalcPid(3, 0));
    EXPECT_TRUE(ErasePageDefinition(1, 1, 1));
    EXPECT_TRUE(worker.posted.empty());

    ASSERT_TRUE(SetCalcPid(3, 0, CalcPidRecord{}));
    // Drops the write that SetCalcPid posted, so only the erase is counted.
    worker.posted.clear();
    EXPECT_TRUE(EraseCalcPid(3, 0));
    ASSERT_EQ(worker.posted.size(), 1u);
    EXPECT_EQ(worker.posted[0].name, u"WorkerTask_EraseUserDataItem");
    EXPECT_EQ(worker.posted[0].id, 0x3300);
    EXPECT_TRUE(worker.posted[0].underWorkerLock);
    CalcPidRecord gone;
    EXPECT_FALSE(GetCalcPid(3, 0, gone));
}

// The rejected ids are profiles 0 and 4, alarm index 256, page 16 and calculation index 300. Each
// call returns false, stores nothing and posts nothing.
TEST_F(DeviceCache, InvalidIdsChangeAndPostNothing) {
    EXPECT_FALSE(SetAlarm(4, 0, Alarm("x")));
    EXPECT_FALSE(SetAlarm(1, 256, Alarm("x")));
    EXPECT_FALSE(SetCalcPid(0, 1, CalcPidRecord{}));
    EXPECT_FALSE(SetPageDefinition(1, 1, 16, PWideString(u"x")));
    EXPECT_FALSE(SetPageDefinition(4, 1, 1, PWideString(u"x")));
    EXPECT_FALSE(EraseAlarm(4, 0));
    EXPECT_FALSE(EraseCalcPid(1, 300));
    EXPECT_FALSE(ErasePageDefinition(1, 2, 16));
    EXPECT_EQ(GetUserDataItemCount(), 0u);
    EXPECT_TRUE(worker.posted.empty());
}

TEST_F(DeviceCache, EraseRemovesEveryEntryWithTheId) {
    // A read of all items overlapping a user's store can leave two entries with one id.
    const UserDataItemId id = MakeUserDataItemId(1, 0x200, 0);
    PArray<unsigned char> first, second;
    EncodeAlarmItem(Alarm("first"), first);
    EncodeAlarmItem(Alarm("second"), second);
    // AppendUserDataItem adds an entry without looking for an existing id, unlike SetAlarm, so two
    // entries share the id here.
    AppendUserDataItem(id, first.ElementAt(0), first.GetCount());
    AppendUserDataItem(id, second.ElementAt(0), second.GetCount());
    AlarmRecord a;
    ASSERT_TRUE(GetAlarm(1, 0, a));
    EXPECT_STREQ(a.display_text, "first"); // the first entry wins on lookup

    // One erase removes both entries but posts a single erase task.
    EXPECT_TRUE(EraseAlarm(1, 0));
    EXPECT_FALSE(GetAlarm(1, 0, a));
    EXPECT_EQ(GetUserDataItemCount(), 0u);
    EXPECT_EQ(worker.posted.size(), 1u);
}

// The cache keeps its own copy of the bytes on store and hands out a copy on read. Changing the
// caller's item afterwards leaves the cached first byte at 1. ClearUserDataItemCache removes raw
// items too.
TEST_F(DeviceCache, RawItemsAreDeepCopies) {
    UserDataItem item;
    item.id = 0x1002;
    const unsigned char bytes[] = {1, 2, 3};
    item.SetBytes(bytes, 3);
    ASSERT_TRUE(SetUserDataItem(item));
    *item.bytes.ElementAt(0) = 9; // the caller's copy, not the cache's

    UserDataItem out;
    ASSERT_TRUE(GetUserDataItem(0x1002, out));
    ASSERT_EQ(out.bytes.GetCount(), 3u);
    EXPECT_EQ(*out.bytes.ElementAt(0), 1);
    EXPECT_FALSE(GetUserDataItem(0x1003, out));

    ClearUserDataItemCache();
    EXPECT_FALSE(GetUserDataItem(0x1002, out));
}

// Lookup order: the profile's own page text first, then the device's default for that display and
// page, then an empty string. An invalid profile goes straight to the default, and clearing the
// default list removes the fallback.
TEST_F(DeviceCache, PageLookupChain) {
    AppendDefaultPageDefinition(cachetest::DefaultPageRecord(2, 8, "Default \xC3\xA9 {5}"));
    // An unterminated default text is read only within its field.
    DefaultPageDefinition full;
    // With every byte set to 'z' the text has no terminator. The lookup stops at the field's end,
    // and the 512 characters returned are the whole text field.
    std::memset(&full, 'z', sizeof full);
    full.VehicleDisplay = 4;
    full.PageNumber = 1;
    AppendDefaultPageDefinition(full);

    EXPECT_EQ(GetPageDefinition(1, 2, 8), PWideString(u"Default \u00e9 {5}"));
    EXPECT_EQ(GetPageDefinition(1, 4, 1).GetLength(), 512u);
    // Page 7 has neither a default nor an item, so the result is an empty string rather than a
    // failure.
    EXPECT_EQ(GetPageDefinition(1, 2, 7), PWideString(u""));
    // No item can exist for an invalid profile; the device's default still shows.
    EXPECT_EQ(GetPageDefinition(4, 2, 8), PWideString(u"Default \u00e9 {5}"));

    ASSERT_TRUE(SetPageDefinition(1, 2, 8, PWideString(u"Mine {12}")));
    ASSERT_EQ(worker.posted.size(), 1u);
    EXPECT_EQ(worker.posted[0].id, 0x1128);
    EXPECT_EQ(GetPageDefinition(1, 2, 8), PWideString(u"Mine {12}"));
    // Items belong to one profile. Profile 2 has none for this page and still sees the device's
    // default.
    EXPECT_EQ(GetPageDefinition(2, 2, 8), PWideString(u"Default \u00e9 {5}"));

    ASSERT_TRUE(ErasePageDefinition(1, 2, 8));
    EXPECT_EQ(GetPageDefinition(1, 2, 8), PWideString(u"Default \u00e9 {5}"));
    ClearDefaultPageDefinitionList();
    EXPECT_EQ(GetPageDefinition(1, 2, 8), PWideString(u""));
}

// HasDisplay tests bits of SupportedVehicleDisplays: 1 | 4 = 5 reports displays 1 and 4 but not 2.
TEST_F(DeviceCache, DeviceInformation) {
    OrvaneInfo info;
    std::memset(&info, 0, sizeof info);
    info.SupportedVehicleDisplays = 1 | 4;
    SetOrvaneInfo(info);
    EXPECT_TRUE(HasDisplay(1));
    EXPECT_FALSE(HasDisplay(2));
    EXPECT_TRUE(HasDisplay(4));

    DisplayInfo d;
    std::memset(&d, 0, sizeof d);
    d.VehicleDisplay = 4;
    d.NumberOfLines = 2;
    AppendDisplayInfo(d);
    d.NumberOfLines = 7; // a second record for the bit: the first wins
    AppendDisplayInfo(d);
    EXPECT_EQ(GetDisplayInfo(4).NumberOfLines, 2u);
    // A display bit without a record yields an all-zero DisplayInfo rather than an error.
    DisplayInfo none = GetDisplayInfo(1);
    DisplayInfo zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof zero), 0);

    AppendPidInfo(Pid(0, 10, "A"));
    AppendPidInfo(Pid(1, 12, "B"));
    AppendPidInfo(Pid(2, 12, "C"));
    EXPECT_EQ(GetPidInfoCount(), 3u);
    PidInfo p;
    // Two records carry number 12, and lookup by number returns the first one, "B". Lookup by
    // index 2 finds "C", and index 3, past the three records, fails.
    ASSERT_TRUE(GetPidInfoByNumber(12, p));
    EXPECT_STREQ(p.Acronym, "B");
    EXPECT_FALSE(GetPidInfoByNumber(11, p));
    ASSERT_TRUE(GetPidInfoByIndex(2, p));
    EXPECT_STREQ(p.Acronym, "C");
    EXPECT_FALSE(GetPidInfoByIndex(3, p));
    ClearPidInfoList();
    EXPECT_EQ(GetPidInfoCount(), 0u);
}

// ApplyCalcPidNames(profile, p) changes only PIDs numbered 20000 to 20007, so 20003 stands for
// calculation PID 3. Without a stored record for that profile, the acronym, units, name and
// precision get generic values. PidIndex is left alone.
TEST_F(DeviceCache, ApplyCalcPidNames) {
    // Without a stored calculation PID: the generated names.
    PidInfo p = Pid(5, 20003, "DEV");
    ApplyCalcPidNames(1, p);
    EXPECT_STREQ(p.Acronym, "CALC3");
    EXPECT_STREQ(p.Units, "");
    EXPECT_STREQ(p.Name, "User Calculation PID 3");
    EXPECT_EQ(p.DefaultPrecision, 0u);
    EXPECT_EQ(p.PidIndex, 5u);

    // Outside 20000 to 20007 nothing changes.
    PidInfo other = Pid(5, 20008, "DEV");
    PidInfo before = other;
    ApplyCalcPidNames(1, other);
    EXPECT_EQ(std::memcmp(&other, &before, sizeof before), 0);

    // With one: its Latin-1 texts as UTF-8.
    CalcPidRecord c;
    std::memset(&c, 0, sizeof c);
    c.default_precision = 3;
    // The record holds Latin-1 bytes, and ApplyCalcPidNames converts each text to UTF-8. Every
    // byte above 0x7F becomes two bytes, as the expected strings show.
    std::strcpy(c.acronym, "\xC4rger");
    std::strcpy(c.units, "\xB0"
                         "C");
    std::strcpy(c.name, "Temp\xE9rature");
    ASSERT_TRUE(SetCalcPid(2, 3, c));
    p = Pid(5, 20003, "DEV");
    ApplyCalcPidNames(2, p);
    EXPECT_STREQ(p.Acronym, "\xC3\x84rger");
    EXPECT_STREQ(p.Units, "\xC2\xB0"
                          "C");
    EXPECT_STREQ(p.Name, "Temp\xC3\xA9rature");
    EXPECT_EQ(p.DefaultPrecision, 3u);
    // Another profile has none.
    p = Pid(5, 20003, "DEV");
    ApplyCalcPidNames(1, p);
    EXPECT_STREQ(p.Acronym, "CALC3");
}

// Text is cut to the PidInfo field without splitting a character. Units: 19 two-byte characters
// are 38 bytes, and the field leaves room for 28 text bytes and a NUL, so 14 whole characters
// stay. Name: after 98 'n' the two-byte character no longer fits. Acronym: all 18 bytes fit.
TEST_F(DeviceCache, ApplyCalcPidNamesCutsOnACharacterBoundary) {
    CalcPidRecord c;
    std::memset(&c, 0, sizeof c);
    std::memset(c.units, 0xE9, 19); // 19 "é": 38 UTF-8 bytes for a field of 29
    std::memset(c.name, 'n', 98);
    c.name[98] = '\xE9';             // 98 + 2 bytes for a field of 99
    std::memset(c.acronym, 0xE9, 9); // 18 bytes fit in 19
    ASSERT_TRUE(SetCalcPid(1, 7, c));
    PidInfo p = Pid(0, 20007, "x");
    ApplyCalcPidNames(1, p);
    EXPECT_EQ(std::strlen(p.Units), 28u);
    EXPECT_EQ(p.Units[28], 0);
    EXPECT_EQ(std::strlen(p.Name), 98u);
    EXPECT_EQ(std::strlen(p.Acronym), 18u);
    EXPECT_TRUE(PIsValidUtf8(p.Units));
    EXPECT_TRUE(PIsValidUtf8(p.Name));
    EXPECT_TRUE(PIsValidUtf8(p.Acronym));
}

// Two items are stored that do not decode: the byte array as alarm 1, and an empty item as
// calculation PID 1. Both reads return false instead of a partial record. Alarm 2 has no item at
// all.
TEST_F(DeviceCache, MalformedItemsGiveFalse) {
    const unsigned char wrongVersion[] = {2, 1, 7, 3, 0, 5, 2, 'A', 0, 0};
    AppendUserDataItem(MakeUserDataItemId(1, 0x200, 1), wrongVersion, sizeof wrongVersion);
    AppendUserDataItem(MakeUserDataItemId(1, 0x300, 1), nullptr, 0);
    AlarmRecord a;
    CalcPidRecord c;
    EXPECT_FALSE(GetAlarm(1, 1, a));
    EXPECT_FALSE(GetCalcPid(1, 1, c));
    EXPECT_FALSE(GetAlarm(1, 2, a));
}

// The main thread edits while the worker refills the cache: every read sees a whole record.
TEST_F(DeviceCache, ConcurrentEditsAndReadsSeeWholeRecords) {
    // Posts are not recorded in this test. The fixture's FakeWorker is detached before the second
    // thread starts.
    SetWorkerTaskPoster(nullptr, nullptr);
    PArray<unsigned char> bytes;
    EncodeAlarmItem(Alarm("device"), bytes);
    // This thread stands in for the worker's refill. Each round it clears the item cache and
    // appends 8 "device" alarms, then clears and refills the PID list, so main-thread reads
    // overlap the clears.
    std::thread workerThread([&] {
        for (int round = 0; round < 300; ++round) {
            ClearUserDataItemCache();
            for (uint32_t i = 0; i < 8; ++i)
                AppendUserDataItem(MakeUserDataItemId(1, 0x200, i), bytes.ElementAt(0), bytes.GetCount());
            ClearPidInfoList();
            AppendPidInfo(Pid(0, 10, "A"));
        }
    });
    int seen = 0;
    // A fixed number of rounds: the writer may finish before the reader starts, and a just-set alarm
    // must still read back whole then.
    for (int i = 0; i < 3000; ++i) {
        const uint32_t index = uint32_t(i % 8);
        SetAlarm(1, index, Alarm("user"));
        AlarmRecord a;
        if (GetAlarm(1, index, a)) {
            ++seen;
            // A read may find the user's record or the device's, but never a mix. The condition
            // shared by both catches a record read half-written.
            EXPECT_TRUE(std::strcmp(a.display_text, "user") == 0 ||
                        std::strcmp(a.display_text, "device") == 0);
            EXPECT_STREQ(a.condition_expression, "pid(10) > 3");
        }
        PidInfo p;
        if (GetPidInfoByIndex(0, p)) {
            EXPECT_EQ(p.PidNumber, 10u);
        }
        // Occasional erases add a third kind of change to the race.
        if (i % 50 == 0) EraseAlarm(1, index);
    }
    workerThread.join();
    EXPECT_GT(seen, 0);
}

} // namespace
