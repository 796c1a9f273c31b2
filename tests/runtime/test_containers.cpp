/*
 * Tests the runtime containers with GoogleTest. They cover PArray's growth and shrink arithmetic,
 * PStringArray search and sort, the PVariant value and the owning PVariantArray, the PHashBytes
 * hash, PHashTable with its prime bucket counts and cursor iteration, and PMemoryBuffer's owned
 * versus attached blocks. Helpers in the anonymous namespace turn integers into pointer values and
 * flatten arrays into std::vectors, so whole contents are compared in one assertion. Each test
 * builds its own containers, so no state passes between tests. Many cases check copies,
 * self-assignment and moves, where AddressSanitizer catches blocks that are freed twice or leaked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/pcontainers.h"

namespace {

// Makes a distinct pointer value that is never dereferenced, so pointer arrays can be filled
// without real objects; P(0) is nullptr.
void* P(uintptr_t n) {
    return reinterpret_cast<void*>(n);
}

// Shows a missing string as "<null>" so a null element cannot be mistaken for an empty one in a
// comparison.
std::u16string Str(const PWideString* s) {
    return s ? s->ToStd() : std::u16string(u"<null>");
}

// Walks indices up to GetCount so a failed comparison prints every element.
std::vector<std::u16string> Contents(const PStringArray& a) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < a.GetCount(); ++i)
        out.push_back(Str(a.GetAt(i)));
    return out;
}

// Copies each element out through ElementAt, so the result has the array's count, not its
// capacity.
template <typename T>
std::vector<T> Contents(const PArray<T>& a) {
    std::vector<T> out;
    for (uint32_t i = 0; i < a.GetCount(); ++i)
        out.push_back(*a.ElementAt(i));
    return out;
}

} // namespace

// ---- PArray --------------------------------------------------------------------------------------

TEST(PArray, GrowsByStepAndShrinksWhenEightSlotsWouldBeSpare) {
    PArray<void*> a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.GetGrowthStep(), 4u);
    // Growth sets capacity to the count needed plus the step. The first append gives 1 + 4 = 5
    // slots, which also hold appends two to five, and the sixth gives 6 + 4 = 10.
    const uint32_t expectedCapacity[] = {5, 5, 5, 5, 5, 10};
    for (uintptr_t i = 0; i < 6; ++i) {
        a.Append(P(i + 1));
        EXPECT_EQ(a.GetCapacity(), expectedCapacity[i]) << "after append " << i + 1;
    }
    EXPECT_EQ(a.GetCount(), 6u);
    // Removing four: the first three keep the block, the fourth would leave 8 spare and shrinks.
    const uint32_t afterRemoval[] = {10, 10, 10, 6};
    for (int i = 0; i < 4; ++i) {
        // RemoveAt returns the new count, 5, 4, 3, 2. At count 2 the spare slots are 10 - 2 = 8,
        // so the block shrinks to 2 + 4 = 6.
        EXPECT_EQ(a.RemoveAt(0), 5u - i);
        EXPECT_EQ(a.GetCapacity(), afterRemoval[i]) << "after removal " << i + 1;
    }
    // Four removals from the front leave the last two values in order.
    EXPECT_EQ(Contents(a), (std::vector<void*>{P(5), P(6)}));
}

TEST(PArray, InsertAtKeepsOrderAndClampsIndex) {
    PArray<void*> a;
    a.InsertAt(P(2), 0);
    a.InsertAt(P(1), 0);
    a.InsertAt(P(4), 99); // beyond the count: appends
    // After the first three inserts the order is 1, 2, 4, so inserting 3 at index 2 puts it just
    // before 4.
    a.InsertAt(P(3), 2);
    a.InsertAt(P(5), 4); // at the count: fills the last free slot
    // Five elements fill the five-slot block, so this insert grows it to 6 + 4 = 10 while shifting
    // every element up one place.
    a.InsertAt(P(0), 0); // growth while inserting at the front
    EXPECT_EQ(Contents(a), (std::vector<void*>{P(0), P(1), P(2), P(3), P(4), P(5)}));
    EXPECT_EQ(a.GetCapacity(), 10u);
}

TEST(PArray, RemoveAtOutOfRangeAndMiddle) {
    PArray<void*> a;
    for (uintptr_t i = 1; i <= 4; ++i)
        a.Append(P(i));
    // An index equal to the count, or far beyond it, removes nothing and returns the unchanged
    // count of 4.
    EXPECT_EQ(a.RemoveAt(4), 4u);
    EXPECT_EQ(a.RemoveAt(0xFFFFFFFFu), 4u);
    EXPECT_EQ(a.RemoveAt(1), 3u);
    // Removing index 1 shifts 3 and 4 down. Capacity stays 5 because only 2 slots are spare, which
    // is why slot 3 can still be read next.
    EXPECT_EQ(Contents(a), (std::vector<void*>{P(1), P(3), P(4)}));
    // The slot that fell free is cleared.
    EXPECT_EQ(*a.ElementAt(3), nullptr);
}

TEST(PArray, RemoveAtShrinkCopiesAroundTheRemovedElement) {
    PArray<void*> a;
    for (uintptr_t i = 1; i <= 11; ++i)
        a.Append(P(i)); // capacity 15
    // Capacity went 5 at the first append, 10 at the sixth and 11 + 4 = 15 at the eleventh.
    ASSERT_EQ(a.GetCapacity(), 15u);
    // 11 -> 10 -> 9 -> 8 keeps 15 (spare 5, 6, 7); the next leaves 8 spare: shrink to 7 + 4.
    a.RemoveAt(0);
    a.RemoveAt(0);
    a.RemoveAt(0);
    EXPECT_EQ(a.GetCapacity(), 15u);
    a.RemoveAt(3); // removes 7 from 4..11 while shrinking
    // Count 7 leaves 15 - 7 = 8 spare, so the block becomes 7 + 4 = 11, and the copy into it must
    // skip the removed value 7.
    EXPECT_EQ(a.GetCapacity(), 11u);
    EXPECT_EQ(Contents(a), (std::vector<void*>{P(4), P(5), P(6), P(8), P(9), P(10), P(11)}));
}

TEST(PArray, FindAndSort) {
    PArray<void*> a;
    uint32_t index = 77;
    // A failed Find leaves the out index as it was, so callers must test the return value, not the
    // index.
    EXPECT_FALSE(a.Find(P(1), &index));
    EXPECT_EQ(index, 77u);
    for (uintptr_t v : {30, 10, 20, 10})
        a.Append(P(v));
    // With duplicates Find reports the first match, index 1 rather than 3.
    EXPECT_TRUE(a.Find(P(10), &index));
    EXPECT_EQ(index, 1u);
    // The index argument is optional.
    EXPECT_TRUE(a.Find(P(20)));
    EXPECT_FALSE(a.Find(P(40), &index));
    EXPECT_EQ(index, 1u);
    // The comparator receives pointers to elements, in the qsort style, so each argument is read
    // as void* const* to reach the stored pointer value.
    a.Sort([](const void* x, const void* y) {
        auto vx = reinterpret_cast<uintptr_t>(*static_cast<void* const*>(x));
        auto vy = reinterpret_cast<uintptr_t>(*static_cast<void* const*>(y));
        return vx < vy ? -1 : vx > vy ? 1 : 0;
    });
    EXPECT_EQ(Contents(a), (std::vector<void*>{P(10), P(10), P(20), P(30)}));
    PArray<void*> empty;
    empty.Sort(nullptr); // nothing to sort, no comparison needed
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(PArray, CopiesHoldTheirOwnExactBlock) {
    PArray<double> d;
    for (int i = 0; i < 6; ++i)
        d.Append(i * 0.5);
    PArray<double> d2;
    d2.Append(9.0);
    // d holds 6 elements in a 10-slot block. The assigned copy gets exactly 6 slots, keeps the
    // step of 4 and drops its old 9.0.
    d2 = d;
    EXPECT_EQ(d2.GetCapacity(), 6u);
    EXPECT_EQ(d2.GetGrowthStep(), 4u);
    EXPECT_EQ(Contents(d2), Contents(d));
    *d.ElementAt(0) = 42.0;
    // Writing to the source after assignment leaves the copy alone, because the copy has its own
    // block.
    EXPECT_EQ(*d2.ElementAt(0), 0.0);
    const PArray<double>& self = d2;
    d2 = self; // self-assignment keeps the elements
    EXPECT_EQ(d2.GetCount(), 6u);
    d2.Append(7.0); // a full copy grows again by the step
    // Seven elements no longer fit in 6 slots, giving 7 + 4 = 11.
    EXPECT_EQ(d2.GetCapacity(), 11u);

    PArray<unsigned char> bytes;
    for (unsigned char c : {1, 2, 3})
        bytes.Append(c);
    PArray<unsigned char> copy(bytes);
    // Copy construction also allocates just the count, 3.
    EXPECT_EQ(copy.GetCapacity(), 3u);
    EXPECT_EQ(Contents(copy), (std::vector<unsigned char>{1, 2, 3}));
    PArray<unsigned char> emptyCopy(PArray<unsigned char>{});
    EXPECT_TRUE(emptyCopy.IsEmpty());

    // Pointer arrays copy their block too; both copies free their own (checked under ASan).
    PArray<void*> ptrs;
    ptrs.Append(P(1));
    PArray<void*> ptrCopy(ptrs);
    // Removing from the original leaves the copy's element in place.
    ptrs.RemoveAt(0);
    EXPECT_EQ(Contents(ptrCopy), (std::vector<void*>{P(1)}));
    PArray<void*> moved(std::move(ptrCopy));
    // Moving empties the source and hands its one element to the destination.
    EXPECT_TRUE(ptrCopy.IsEmpty());
    EXPECT_EQ(moved.GetCount(), 1u);
}

// ---- PStringArray --------------------------------------------------------------------------------

TEST(PStringArray, FindHonoursTheCaseFlag) {
    PStringArray a;
    uint32_t index = 99;
    // On an empty array both case modes return false without writing the index.
    EXPECT_FALSE(a.Find(u"x", &index, true));
    EXPECT_FALSE(a.Find(u"x", &index, false));
    EXPECT_EQ(index, 99u);
    a.Append(u"alpha");
    // Append accepts raw text as well as a PWideString.
    a.Append(PWideString(u"Beta"));
    a.Append(u"beta");
    a.Append(u"BETA");
    struct Case {
        const char16_t* text;
        bool caseSensitive;
        bool found;
        uint32_t index;
    } cases[] = {
        {u"beta", true, true, 2},    {u"BETA", true, true, 3},   {u"bEtA", true, false, 0},
        {u"bEtA", false, true, 1},   {u"ALPHA", false, true, 0}, {u"ALPHA", true, false, 0},
        {u"gamma", false, false, 0}, {u"", false, false, 0},
    };
    // Each row resets the index to a sentinel, so a miss must leave 1234 and a hit must overwrite
    // it. Case-insensitive "bEtA" first meets "Beta" at index 1. An empty needle matches nothing.
    for (const Case& c : cases) {
        index = 1234;
        // The row number comes from the element's address so failures name the case.
        const size_t row = &c - cases;
        EXPECT_EQ(a.Find(c.text, &index, c.caseSensitive), c.found) << "row " << row;
        EXPECT_EQ(index, c.found ? c.index : 1234u) << "row " << row;
    }
}

TEST(PStringArray, SortInAllFourModes) {
    struct Case {
        bool ascending;
        bool caseSensitive;
        std::vector<std::u16string> expected;
    } cases[] = {
        {true, true, {u"A", u"B", u"a", u"b", u"c"}},
        {true, false, {u"A", u"a", u"B", u"b", u"c"}},
        {false, true, {u"c", u"b", u"a", u"B", u"A"}},
        {false, false, {u"c", u"B", u"b", u"A", u"a"}},
    };
    // Case-sensitive order follows UTF-16 unit values. Capitals 0x41 and 0x42 sort below lowercase
    // 0x61 onward, hence A B a b c, and descending is the exact reverse.
    for (const Case& c : cases) {
        PStringArray a;
        for (const char16_t* s : {u"b", u"A", u"c", u"a", u"B"})
            a.Append(s);
        a.Sort(c.ascending, c.caseSensitive);
        std::vector<std::u16string> got = Contents(a);
        if (!c.caseSensitive) {
            // The sort is not stable: letters equal but for case may come in either order.
            for (auto& s : got)
                s[0] = static_cast<char16_t>(s[0] | 0x20);
            std::vector<std::u16string> want = c.expected;
            for (auto& s : want)
                s[0] = static_cast<char16_t>(s[0] | 0x20);
            EXPECT_EQ(got, want) << c.ascending;
        } else {
            EXPECT_EQ(got, c.expected) << c.ascending;
        }
    }
    PStringArray three;
    for (const char16_t* s : {u"b", u"A", u"c"})
        three.Append(s);
    // With no case-only ties the case-insensitive descending result is exact: c, b, A.
    three.Sort(false, false);
    EXPECT_EQ(Contents(three), (std::vector<std::u16string>{u"c", u"b", u"A"}));
}

TEST(PStringArray, InsertRemoveAndClear) {
    PStringArray a;
    a.InsertAt(u"b", 0);
    a.InsertAt(u"a", 0);
    a.InsertAt(PWideString(u"z"), 50); // beyond the count: appends
    a.InsertAt(nullptr, 1);            // a null text is an empty string
    EXPECT_EQ(Contents(a), (std::vector<std::u16string>{u"a", u"", u"b", u"z"}));
    EXPECT_EQ(Str(a.GetFirst()), u"a");
    EXPECT_EQ(Str(a.GetLast()), u"z");
    // Index 4 equals the count of four, so nothing is removed. RemoveAt(1) then drops the empty
    // string and RemoveFirst drops "a".
    a.RemoveAt(4);
    a.RemoveAt(1);
    a.RemoveFirst();
    EXPECT_EQ(Contents(a), (std::vector<std::u16string>{u"b", u"z"}));
    a.RemoveLast();
    EXPECT_EQ(Contents(a), (std::vector<std::u16string>{u"b"}));
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    a.RemoveLast(); // on an empty array: nothing
    a.RemoveFirst();
    a.Append(u"again");
    EXPECT_EQ(Contents(a), (std::vector<std::u16string>{u"again"}));
}

TEST(PStringArray, CopiesAreDeepAndSelfOperationsAreHarmless) {
    PStringArray a;
    a.Append(u"one");
    a.Append(u"two");
    a.Append(a); // to itself: nothing
    EXPECT_EQ(a.GetCount(), 2u);

    PStringArray b(a);
    // b holds its own string objects: appending to b's first element leaves a's text unchanged.
    b.GetAt(0)->Append(u"!");
    EXPECT_EQ(Str(a.GetAt(0)), u"one");
    EXPECT_EQ(Str(b.GetAt(0)), u"one!");

    PStringArray c;
    c.Append(u"old");
    c = a; // clears first
    EXPECT_EQ(Contents(c), Contents(a));
    const PStringArray& selfC = c;
    // Assigning c to itself keeps its contents instead of clearing them first.
    c = selfC;
    EXPECT_EQ(Contents(c), Contents(a));
    // Appending another array adds copies of its strings after the existing ones.
    c.Append(b);
    EXPECT_EQ(Contents(c), (std::vector<std::u16string>{u"one", u"two", u"one!", u"two"}));

    PStringArray moved(std::move(c));
    EXPECT_EQ(moved.GetCount(), 4u);
    // The moved-from array is left empty and can then take a move back.
    EXPECT_TRUE(c.IsEmpty());
    c = std::move(moved);
    EXPECT_EQ(c.GetCount(), 4u);
}

// ---- PVariant ------------------------------------------------------------------------------------

TEST(PVariant, KindsAndGetters) {
    struct Case {
        PVariant value;
        PVariantKind kind;
        std::u16string text;
        double dbl;
        int64_t i64;
    } cases[] = {
        {PVariant(), PVariantKindEmpty, u"", 0.0, 0},
        {PVariant(u"abc"), PVariantKindString, u"abc", 0.0, 0},
        {PVariant(PWideString(u"x")), PVariantKindString, u"x", 0.0, 0},
        {PVariant(2.5), PVariantKindDouble, u"", 2.5, 0},
        {PVariant(int64_t(-5)), PVariantKindInt64, u"", 0.0, -5},
        {PVariant(int64_t(INT64_MIN)), PVariantKindInt64, u"", 0.0, INT64_MIN},
        {PVariant(uint32_t(4294967295u)), PVariantKindInt64, u"", 0.0, 4294967295ll},
        {PVariant(7), PVariantKindInt64, u"", 0.0, 7},
    };
    // A getter for a kind other than the stored one returns the empty string, 0.0 or 0. The uint32
    // maximum becomes Int64 4294967295 with no sign change, and a plain int also becomes Int64.
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.GetKind(), c.kind);
        EXPECT_EQ(c.value.GetString().ToStd(), c.text);
        EXPECT_EQ(c.value.GetDouble(), c.dbl);
        EXPECT_EQ(c.value.GetInt64(), c.i64);
    }
}

TEST(PVariant, SettersResetTheOtherFields) {
    PVariant v(u"text");
    v.SetDouble(1.5);
    EXPECT_EQ(v.GetKind(), PVariantKindDouble);
    // Each setter changes the kind and clears the other fields: after SetDouble the earlier text
    // is gone, and after SetUInt32 the double reads 0.0.
    EXPECT_TRUE(v.GetString().IsEmpty());
    v.SetUInt32(0xFFFFFFFFu);
    EXPECT_EQ(v.GetKind(), PVariantKindInt64);
    EXPECT_EQ(v.GetInt64(), 4294967295ll);
    EXPECT_EQ(v.GetDouble(), 0.0);
    v.SetInt64(-1);
    EXPECT_EQ(v.GetInt64(), -1);
    v.SetString(PWideString(u"s"));
    EXPECT_EQ(v.GetInt64(), 0);
    EXPECT_EQ(v.GetString().ToStd(), u"s");
    v.SetString(v.GetString()); // its own string
    // Setting from a reference to the variant's own string still leaves "s".
    EXPECT_EQ(v.GetString().ToStd(), u"s");
    // A null text gives kind String with an empty value, not kind Empty.
    v.SetString(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(v.GetKind(), PVariantKindString);
    EXPECT_TRUE(v.GetString().IsEmpty());
    v.Reset();
    EXPECT_EQ(v.GetKind(), PVariantKindEmpty);
}

TEST(PVariant, CopiesShareNothing) {
    PVariant a(u"shared?");
    PVariant b(a);
    a.SetString(u"changed");
    // Copy construction gives b its own text, so changing a later leaves b at "shared?".
    EXPECT_EQ(b.GetString().ToStd(), u"shared?");
    PVariant c;
    c = b;
    b.Reset();
    // c keeps its copy after b is reset.
    EXPECT_EQ(c.GetString().ToStd(), u"shared?");
}

TEST(PVariantArray, OwnsDeletesAndCopiesDeeply) {
    PVariantArray a;
    // Pointer appends hand the new PVariant to the array, which deletes it later.
    a.Append(new PVariant(u"first"));
    a.Append(new PVariant(int64_t(2)));
    a.Append(PVariant(3.0));
    a.Append(static_cast<PVariant*>(nullptr)); // ignored
    a.InsertAt(new PVariant(u"zero"), 0);
    // Four calls add an element and the null append adds none, giving zero, first, 2, 3.0.
    ASSERT_EQ(a.GetCount(), 4u);
    EXPECT_EQ(a.GetAt(0)->GetString().ToStd(), u"zero");

    PVariantArray copy(a);
    copy.GetAt(1)->SetString(u"edited");
    EXPECT_EQ(a.GetAt(1)->GetString().ToStd(), u"first");
    // The copy holds separate PVariant objects with equal values, not the same pointers.
    EXPECT_NE(copy.GetAt(2), a.GetAt(2));
    EXPECT_EQ(copy.GetAt(2)->GetInt64(), 2);

    PVariantArray assigned;
    assigned.Append(new PVariant(u"old"));
    // Assignment drops "old" and deep-copies copy's four elements, including the edited string.
    assigned = copy;
    EXPECT_EQ(assigned.GetCount(), 4u);
    EXPECT_EQ(assigned.GetAt(1)->GetString().ToStd(), u"edited");

    // Removing index 1 drops "first", which moves the int 2 to index 1. Index 17 is out of range
    // and changes nothing.
    a.RemoveAt(1);
    a.RemoveAt(17);
    EXPECT_EQ(a.GetCount(), 3u);
    EXPECT_EQ(a.GetAt(1)->GetInt64(), 2);

    // Clear empties from the front and keeps a block for reuse.
    for (int i = 0; i < 10; ++i)
        a.Append(new PVariant(int64_t(i)));
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    // All 13 elements are deleted but capacity stays above zero, so the next append reuses the
    // block.
    EXPECT_GT(a.GetCapacity(), 0u);
    a.Append(new PVariant(u"reused"));
    EXPECT_EQ(a.GetCount(), 1u);

    PVariantArray moved(std::move(assigned));
    EXPECT_TRUE(assigned.IsEmpty());
    EXPECT_EQ(moved.GetCount(), 4u);
}

// ---- PHashBytes / PHashTable ---------------------------------------------------------------------

TEST(PHashBytes, KnownValues) {
    // Fixed outputs pin the hash function. A zero length yields 0 whatever the pointer, null
    // included.
    EXPECT_EQ(PHashBytes("a", 1), 0xCA2E9442u);
    EXPECT_EQ(PHashBytes(nullptr, 0), 0u);
    EXPECT_EQ(PHashBytes("abc", 0), 0u);
    // A key hashes over its UTF-16 units, low byte first, without the terminator.
    EXPECT_EQ(PHashTable::HashKey(u"a"), 0x55F63E9Cu);
    const unsigned char bytes[] = {'a', 0, 0x34, 0x12};
    // "a" followed by U+1234 gives the bytes 'a', 0, 0x34, 0x12, one unit at a time, low byte
    // first.
    EXPECT_EQ(PHashTable::HashKey(u"a\u1234"), PHashBytes(bytes, 4));
    // An empty key hashes like zero bytes.
    EXPECT_EQ(PHashTable::HashKey(u""), 0u);
}

// The result is the first table entry strictly above n: both 7 and 8 map to 13.
TEST(PHashTableNextPrime, WalksTheTableAndStopsAtTheTop) {
    struct Case {
        uint32_t n, expected;
    } cases[] = {
        {0, 7},
        {7, 13},
        {8, 13},
        {13, 29},
        {3221225473u, 4294967291u},
        // At the top the largest count is kept instead of 0, so a table never loses its buckets.
        {4294967291u, 4294967291u},
        {4294967295u, 4294967291u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PHashTableNextPrime(c.n), c.expected) << c.n;
    // Each table entry leads to the next, checked across the first 31 entries.
    for (int i = 0; i + 1 < 31; ++i)
        EXPECT_EQ(PHashTableNextPrime(PHashTablePrimes[i]), PHashTablePrimes[i + 1]);
}

TEST(PHashTable, DuplicateKeysLookupFirstAndRemoveInOrder) {
    PHashTable t;
    int one = 1, two = 2;
    // Insert does not replace an existing key: both entries stay and the count is 2.
    t.Insert(u"key", &one);
    t.Insert(u"key", &two);
    EXPECT_EQ(t.GetCount(), 2u);
    // Lookup finds the earlier insertion, and Remove takes that one out first, exposing the
    // second.
    EXPECT_EQ(t.Lookup(u"key"), &one);
    t.Remove(u"key");
    EXPECT_EQ(t.GetCount(), 1u);
    EXPECT_EQ(t.Lookup(u"key"), &two);
    t.Remove(u"key");
    EXPECT_EQ(t.GetCount(), 0u);
    EXPECT_EQ(t.Lookup(u"key"), nullptr);
    t.Remove(u"key"); // absent: nothing
    EXPECT_EQ(t.GetCount(), 0u);
}

TEST(PHashTable, KeysAreCaseSensitiveAndNullValuesAreFound) {
    PHashTable t;
    int upper = 1, lower = 2;
    t.Insert(PWideString(u"Name"), &upper);
    t.Insert(u"name", &lower);
    // A null value is stored like any other, so Lookup cannot tell it from a missing key. Contains
    // reports presence and writes the stored value.
    t.Insert(u"none", nullptr);
    EXPECT_EQ(t.Lookup(u"Name"), &upper);
    EXPECT_EQ(t.Lookup(PWideString(u"name")), &lower);
    // Keys compare exactly, so "NAME" matches neither entry.
    EXPECT_EQ(t.Lookup(u"NAME"), nullptr);
    void* value = &upper;
    EXPECT_TRUE(t.Contains(u"none", &value));
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(t.Lookup(u"none"), nullptr);
    EXPECT_FALSE(t.Contains(u"NONE"));
    // A null key text is the empty key.
    t.Insert(static_cast<const PWChar*>(nullptr), &upper);
    EXPECT_EQ(t.Lookup(u""), &upper);
}

TEST(PHashTable, GrowsFromSevenToThirteenOnTheSeventhInsertion) {
    PHashTable t;
    // A new table starts with 7 buckets.
    EXPECT_EQ(t.GetBucketCount(), 7u);
    std::vector<PWideString> keys;
    std::vector<int> values(200);
    for (int i = 0; i < 200; ++i)
        keys.push_back(PWideString::FromFormat(u"key%d", i));
    for (int i = 0; i < 6; ++i)
        t.Insert(keys[i], &values[i]);
    EXPECT_EQ(t.GetBucketCount(), 7u);
    // The seventh insertion moves to the next prime, 13. All seven keys must still be found once
    // the entries are redistributed.
    t.Insert(keys[6], &values[6]);
    EXPECT_EQ(t.GetBucketCount(), 13u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(t.Lookup(keys[i]), &values[i]) << i;
    for (int i = 7; i < 200; ++i)
        t.Insert(keys[i], &values[i]);
    EXPECT_EQ(t.GetBucketCount(), 389u); // 200 / 193 >= 0.85, 200 / 389 < 0.85
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(t.Lookup(keys[i]), &values[i]) << i;

    // Clear keeps the grown bucket count.
    t.Clear();
    EXPECT_EQ(t.GetCount(), 0u);
    EXPECT_EQ(t.GetBucketCount(), 389u);
    // Clear removes every entry even though the bucket count stays.
    EXPECT_EQ(t.Lookup(keys[0]), nullptr);
    t.Insert(keys[0], &values[0]);
    EXPECT_EQ(t.Lookup(keys[0]), &values[0]);
}

TEST(PHashTable, IterationVisitsEveryElementInBucketOrder) {
    PHashTable t;
    PHashTableCursor cursor;
    PWideString key(u"stale");
    void* value = &cursor;
    // GetFirst on an empty table returns false and clears both outputs: the value becomes null and
    // the stale key text is emptied.
    EXPECT_FALSE(t.GetFirst(cursor, &value, &key));
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(key.IsEmpty());
    EXPECT_EQ(t.GetFirstValue(cursor), nullptr);
    // GetValueAt on an empty table returns null.
    EXPECT_EQ(t.GetValueAt(0), nullptr);

    // Without growth: bucket by bucket, insertion order within a bucket (duplicates included).
    std::vector<std::u16string> inserted = {u"k0", u"k1", u"k2", u"k3", u"k4", u"k3"};
    std::vector<int> values(inserted.size());
    for (size_t i = 0; i < inserted.size(); ++i)
        t.Insert(inserted[i].c_str(), &values[i]);
    ASSERT_EQ(t.GetBucketCount(), 7u);
    std::vector<std::u16string> expected;
    std::vector<void*> expectedValues;
    // The expected order scans buckets 0 to 6 and, within each, the order of insertion. Both "k3"
    // entries share a bucket and are listed twice.
    for (uint32_t b = 0; b < 7; ++b) {
        for (size_t i = 0; i < inserted.size(); ++i) {
            if (PHashTable::HashKey(inserted[i].c_str()) % 7 == b) {
                expected.push_back(inserted[i]);
                expectedValues.push_back(&values[i]);
            }
        }
    }
    std::vector<std::u16string> seen;
    std::vector<void*> seenValues;
    for (bool more = t.GetFirst(cursor, &value, &key); more; more = t.GetNext(cursor, &value, &key)) {
        seen.push_back(key.ToStd());
        seenValues.push_back(value);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seenValues, expectedValues);
    EXPECT_TRUE(key.IsEmpty());      // the failed GetNext cleared it
    EXPECT_FALSE(t.GetNext(cursor)); // and the cursor stays at the end

    // GetValueAt(n) counts elements in the same bucket order as the cursor, and an index equal to
    // the count returns null.
    for (uint32_t n = 0; n < t.GetCount(); ++n)
        EXPECT_EQ(t.GetValueAt(n), expectedValues[n]) << n;
    EXPECT_EQ(t.GetValueAt(t.GetCount()), nullptr);
    std::vector<void*> byValue;
    // This loop stops at the first null value, which works only because every value stored here is
    // non-null.
    for (void* v = t.GetFirstValue(cursor); v; v = t.GetNextValue(cursor))
        byValue.push_back(v);
    EXPECT_EQ(byValue, expectedValues);

    // After growth every element is still visited once, in bucket order.
    std::vector<int> more(40);
    for (int i = 0; i < 40; ++i)
        t.Insert(PWideString::FromFormat(u"m%d", i), &more[i]);
    ASSERT_GT(t.GetBucketCount(), 7u);
    std::vector<void*> visited;
    uint32_t lastBucket = 0;
    for (bool ok = t.GetFirst(cursor, &value, &key); ok; ok = t.GetNext(cursor, &value, &key)) {
        // The bucket is recomputed with the grown count. The walk must never go back to a lower
        // bucket, and cursor.bucket must match it.
        const uint32_t b = PHashTable::HashKey(key.GetBuffer()) % t.GetBucketCount();
        EXPECT_GE(b, lastBucket);
        EXPECT_EQ(cursor.bucket, b);
        lastBucket = b;
        visited.push_back(value);
    }
    // Six earlier entries plus forty new ones give 46, and each new value must appear exactly
    // once.
    EXPECT_EQ(visited.size(), 46u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(std::count(visited.begin(), visited.end(), &more[i]), 1) << i;
}

// ---- PMemoryBuffer -------------------------------------------------------------------------------

TEST(PMemoryBuffer, AttachedBlocksAreSharedAndNeverFreed) {
    // Static storage keeps the block alive past every buffer that views it.
    static unsigned char block[16] = {1, 2, 3};
    PMemoryBuffer view;
    view.Attach(block, sizeof block);
    EXPECT_TRUE(view.IsExternal());
    {
        PMemoryBuffer other;
        other.Allocate(4);
        other = view; // frees its own block, then shares the view
        EXPECT_EQ(other.GetData(), block);
        EXPECT_EQ(other.GetSize(), 16u);
        EXPECT_TRUE(other.IsExternal());
        // Free on an attached view drops the pointer and resets size and the external flag without
        // freeing the static block.
        other.Free();
        EXPECT_EQ(other.GetData(), nullptr);
        EXPECT_EQ(other.GetSize(), 0u);
        EXPECT_FALSE(other.IsExternal());
        // Copying an attached view shares the same pointer instead of allocating.
        PMemoryBuffer copied(view);
        EXPECT_EQ(copied.GetData(), block);
    } // destroying views leaves the block alone (ASan would report a bad free)
    EXPECT_EQ(view.GetData()[2], 3);
    view.Free();
    // The block's bytes survive Free on the view.
    EXPECT_EQ(block[2], 3);
}

TEST(PMemoryBuffer, OwnedBlocksAreCopiedIntoNewBlocks) {
    PMemoryBuffer a;
    // Allocate returns the new block, which the buffer owns.
    unsigned char* p = a.Allocate(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.GetSize(), 5u);
    EXPECT_FALSE(a.IsExternal());
    for (int i = 0; i < 5; ++i)
        p[i] = static_cast<unsigned char>(i + 10);

    PMemoryBuffer b(a);
    PMemoryBuffer c;
    c = a;
    for (PMemoryBuffer* copy : {&b, &c}) {
        // Both copies own separate blocks holding the same five bytes, so the last is 10 + 4 = 14.
        ASSERT_NE(copy->GetData(), a.GetData());
        EXPECT_EQ(copy->GetSize(), 5u);
        EXPECT_FALSE(copy->IsExternal());
        EXPECT_EQ(copy->GetData()[4], 14);
    }
    const PMemoryBuffer& selfC = c;
    // Assigning c to itself keeps its bytes.
    c = selfC;
    EXPECT_EQ(c.GetData()[0], 10);

    PMemoryBuffer moved(std::move(b));
    // Move construction leaves the source with no data.
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(moved.GetSize(), 5u);
    // Move assignment releases c's own block and takes moved's bytes.
    c = std::move(moved);
    EXPECT_EQ(c.GetData()[1], 11);

    PMemoryBuffer empty;
    // Copying an empty buffer gives null data and size 0.
    PMemoryBuffer emptyCopy(empty);
    EXPECT_EQ(emptyCopy.GetData(), nullptr);
    EXPECT_EQ(emptyCopy.GetSize(), 0u);

    // Allocating again releases the previous block; attaching ends ownership without a leak.
    a.Allocate(100);
    EXPECT_EQ(a.GetSize(), 100u);
    // Attaching a null pointer leaves size 0 whatever size is passed, and the owned 100-byte block
    // is released rather than leaked.
    a.Attach(nullptr, 10);
    EXPECT_EQ(a.GetSize(), 0u);
}
