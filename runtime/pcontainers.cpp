/*
 * Implements the out-of-line members of the header's containers: owning string and variant arrays
 * built on a pointer PArray, the variant setters, a chained hash table keyed by UTF-16 text, and a
 * byte buffer that either mallocs or views memory. The string and variant arrays keep heap objects
 * as void* in a PArray and delete each one as it is removed, so their destructors and assignments
 * all go through Clear and RemoveAt. The hash table owns an array of buckets, each an
 * insertion-ordered PArray of owned elements; Insert grows it through Rehash, and GetFirst/GetNext
 * walk buckets in index order through SeekFrom and Report. PMemoryBuffer's assignments, Allocate
 * and Attach all call Free first, and Free releases only an owned block.
 */
#include "runtime/pcontainers.h"

#include <cstdlib>
#include <cstring>

// These explicit instantiations pair with the extern template declarations in the header, so other
// translation units use the code instantiated here.
template class PArray<void*>;
template class PArray<double>;
template class PArray<unsigned char>;

// ---- PStringArray --------------------------------------------------------------------------------

PStringArray::~PStringArray() {
    // Deletes every owned string; items_ frees its own pointer block later, in its destructor.
    Clear();
}

PStringArray::PStringArray(const PStringArray& other) {
    // items_ starts empty, and Append copies each string into a new allocation, so the two arrays
    // share no strings.
    Append(other);
}

PStringArray& PStringArray::operator=(const PStringArray& other) {
    if (this == &other) return *this;
    // The self check above is needed because Clear would otherwise empty the source before it is
    // copied.
    Clear();
    Append(other);
    return *this;
}

PStringArray& PStringArray::operator=(PStringArray&& other) noexcept {
    if (this != &other) {
        Clear();
        // PArray's move leaves other.items_ empty, so the other array's destructor deletes none of
        // the strings now held here.
        items_ = static_cast<PArray<void*>&&>(other.items_);
    }
    return *this;
}

void PStringArray::Append(const PStringArray& other) {
    if (this == &other) return;
    const uint32_t n = other.GetCount();
    for (uint32_t i = 0; i < n; ++i)
        Append(*other.GetAt(i));
}

void PStringArray::Append(const PWideString& text) {
    items_.Append(new PWideString(text));
}

void PStringArray::Append(const PWChar* text) {
    // A null text is stored as an empty string rather than as a null entry.
    items_.Append(new PWideString(text ? text : u""));
}

void PStringArray::InsertAt(const PWideString& text, uint32_t index) {
    items_.InsertAt(new PWideString(text), index);
}

void PStringArray::InsertAt(const PWChar* text, uint32_t index) {
    items_.InsertAt(new PWideString(text ? text : u""), index);
}

void PStringArray::RemoveAt(uint32_t index) {
    if (index >= items_.GetCount()) return;
    // The pointer is read before RemoveAt shifts the block and deleted afterwards, so the array
    // never holds a freed pointer.
    PWideString* s = GetAt(index);
    items_.RemoveAt(index);
    delete s;
}

void PStringArray::Clear() {
    // Each RemoveAt(0) deletes the front string and shifts the rest down; the loop ends when the
    // count reaches 0.
    while (!items_.IsEmpty())
        RemoveAt(0);
}

bool PStringArray::Find(const PWChar* text, uint32_t* index, bool caseSensitive) const {
    // A null text matches an empty string.
    if (!text) text = u"";
    const uint32_t n = items_.GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        const PWChar* s = GetAt(i)->GetBuffer();
        const int r = caseSensitive ? PStrCmp(s, text) : PStrICmp(s, text);
        if (r == 0) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

namespace {

// qsort hands the comparator pointers to the array's elements, and those elements are themselves
// PWideString pointers, hence the double indirection.
const PWChar* TextOf(const void* element) {
    return (*static_cast<PWideString* const*>(element))->GetBuffer();
}

int CompareAscending(const void* a, const void* b) {
    return PStrCmp(TextOf(a), TextOf(b));
}
int CompareAscendingNoCase(const void* a, const void* b) {
    return PStrICmp(TextOf(a), TextOf(b));
}
// Descending order swaps the arguments rather than negating the result.
int CompareDescending(const void* a, const void* b) {
    return PStrCmp(TextOf(b), TextOf(a));
}
int CompareDescendingNoCase(const void* a, const void* b) {
    return PStrICmp(TextOf(b), TextOf(a));
}

} // namespace

// Only the pointers are permuted, so a pointer obtained from GetAt still refers to the same text,
// possibly at a different index.
void PStringArray::Sort(bool ascending, bool caseSensitive) {
    if (ascending)
        items_.Sort(caseSensitive ? CompareAscending : CompareAscendingNoCase);
    else
        items_.Sort(caseSensitive ? CompareDescending : CompareDescendingNoCase);
}

// ---- PVariant ------------------------------------------------------------------------------------

PVariant::~PVariant() {}

void PVariant::Reset() {
    // Every field returns to its empty value, so a getter for another kind reads empty, 0 or 0.0.
    kind_ = PVariantKindEmpty;
    string_.Clear();
    double_ = 0.0;
    int64_ = 0;
}

void PVariant::SetString(const PWideString& text) {
    if (&text == &string_) {
        // Resetting would empty the source first.
        PWideString copy(text);
        // The copy has a different address, so this call takes the normal path below.
        SetString(copy);
        return;
    }
    Reset();
    kind_ = PVariantKindString;
    string_ = text;
}

void PVariant::SetString(const PWChar* text) {
    // The copy is made before Reset, so a text pointing into string_'s own buffer is read before
    // string_ is cleared.
    PWideString copy(text ? text : u"");
    Reset();
    kind_ = PVariantKindString;
    string_ = static_cast<PWideString&&>(copy);
}

void PVariant::SetDouble(double value) {
    Reset();
    kind_ = PVariantKindDouble;
    double_ = value;
}

void PVariant::SetInt64(int64_t value) {
    Reset();
    kind_ = PVariantKindInt64;
    int64_ = value;
}

void PVariant::SetUInt32(uint32_t value) {
    Reset();
    // Stored as the Int64 kind; every uint32_t fits, so 4294967295 stays positive.
    kind_ = PVariantKindInt64;
    int64_ = static_cast<int64_t>(value);
}

// ---- PVariantArray -------------------------------------------------------------------------------

PVariantArray::~PVariantArray() {
    Clear();
}

PVariantArray::PVariantArray(const PVariantArray& other) {
    const uint32_t n = other.GetCount();
    for (uint32_t i = 0; i < n; ++i)
        Append(new PVariant(*other.GetAt(i)));
}

PVariantArray& PVariantArray::operator=(const PVariantArray& other) {
    if (this == &other) return *this;
    Clear();
    const uint32_t n = other.GetCount();
    for (uint32_t i = 0; i < n; ++i)
        Append(new PVariant(*other.GetAt(i)));
    return *this;
}

PVariantArray& PVariantArray::operator=(PVariantArray&& other) noexcept {
    if (this != &other) {
        Clear();
        // PArray's move empties other.items_, so the source's destructor deletes none of the
        // variants moved here.
        items_ = static_cast<PArray<void*>&&>(other.items_);
    }
    return *this;
}

void PVariantArray::Append(PVariant* variant) {
    // A null pointer is dropped, so the count grows only for real variants.
    if (variant) items_.Append(variant);
}

void PVariantArray::InsertAt(PVariant* variant, uint32_t index) {
    if (variant) items_.InsertAt(variant, index);
}

void PVariantArray::RemoveAt(uint32_t index) {
    if (index >= items_.GetCount()) return;
    PVariant* v = GetAt(index);
    items_.RemoveAt(index);
    // Deleted after removal, so the array never holds a freed pointer.
    delete v;
}

void PVariantArray::Clear() {
    while (!items_.IsEmpty())
        RemoveAt(0);
}

// ---- PHashTable ----------------------------------------------------------------------------------

namespace {

inline uint32_t HashStep(uint32_t h, unsigned char b) {
    h += b;
    h += h << 10;
    h ^= h >> 6;
    return h;
}

// With no input h stays 0, and every step here maps 0 to 0, giving PHashBytes its 0 for no bytes.
inline uint32_t HashFinish(uint32_t h) {
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

inline const PWChar* KeyText(const PWChar* key) {
    return key ? key : u"";
}

} // namespace

uint32_t PHashBytes(const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i)
        h = HashStep(h, p[i]);
    return HashFinish(h);
}

// Bucket counts from 7 upward, each about twice the one before, ending near the 32-bit limit.
const uint32_t PHashTablePrimes[31] = {
    7u,         13u,        29u,        53u,        97u,         193u,        389u,        769u,
    1543u,      3079u,      6151u,      12289u,     24593u,      49157u,      98317u,      196613u,
    393241u,    786433u,    1572869u,   3145739u,   6291469u,    12582917u,   25165843u,   50331653u,
    100663319u, 201326611u, 402653189u, 805306457u, 1610612741u, 3221225473u, 4294967291u,
};

// Example: n = 7 returns 13; any n at or above the last entry falls through and gets that entry
// back, so the table stops growing.
uint32_t PHashTableNextPrime(uint32_t n) {
    for (uint32_t p : PHashTablePrimes) {
        if (p > n) return p;
    }
    return PHashTablePrimes[30];
}

uint32_t PHashTable::HashKey(const PWChar* key) {
    key = KeyText(key);
    uint32_t h = 0;
    for (const PWChar* p = key; *p; ++p) {
        // Each UTF-16 unit is fed as two bytes, low byte first; 'A' (0x0041) feeds 0x41 and then
        // 0x00.
        h = HashStep(h, static_cast<unsigned char>(*p & 0xFF));
        h = HashStep(h, static_cast<unsigned char>(*p >> 8));
    }
    return HashFinish(h);
}

PHashTableElement::~PHashTableElement() {}

PHashTableBucket::~PHashTableBucket() {
    const uint32_t n = elements.GetCount();
    for (uint32_t i = 0; i < n; ++i)
        delete static_cast<PHashTableElement*>(*elements.ElementAt(i));
}

PHashTable::PHashTable() : count_(0), buckets_(new PHashTableBucket[PHashTablePrimes[0]]), bucketCount_(7) {}

PHashTable::~PHashTable() {
    delete[] buckets_;
}

void PHashTable::Rehash(uint32_t newBucketCount) {
    // At the largest size PHashTableNextPrime returns the current count, so this returns without
    // work.
    if (newBucketCount == 0 || newBucketCount == bucketCount_) return;
    PHashTableBucket* old = buckets_;
    const uint32_t oldCount = bucketCount_;
    buckets_ = new PHashTableBucket[newBucketCount];
    bucketCount_ = newBucketCount;
    // count_ is rebuilt by counting the moved elements.
    count_ = 0;
    for (uint32_t b = 0; b < oldCount; ++b) {
        PArray<void*>& from = old[b].elements;
        const uint32_t n = from.GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            auto* e = static_cast<PHashTableElement*>(*from.ElementAt(i));
            // The stored hash is reused, so key text is not hashed again; elements from one old
            // bucket keep their relative order.
            buckets_[e->hash % bucketCount_].elements.Append(e);
            ++count_;
        }
        from = PArray<void*>(); // the elements moved; the old bucket must not delete them
    }
    delete[] old;
}

void PHashTable::Insert(const PWChar* key, void* value) {
    // The load is checked before inserting: with 6 elements in 7 buckets, 6/7 is about 0.857, so
    // the 7th insert first grows the table to 13 buckets.
    if (static_cast<double>(count_) / bucketCount_ >= 0.85) Rehash(PHashTableNextPrime(bucketCount_));
    key = KeyText(key);
    const uint32_t h = HashKey(key);
    // No check for an existing equal key: a duplicate lands after the earlier one in the same
    // bucket, and lookups find the earlier.
    buckets_[h % bucketCount_].elements.Append(new PHashTableElement(h, key, value));
    ++count_;
}

PHashTableElement* PHashTable::FindElement(const PWChar* key, uint32_t* bucketIndex,
                                           uint32_t* elementIndex) const {
    key = KeyText(key);
    const uint32_t b = HashKey(key) % bucketCount_;
    const PArray<void*>& elements = buckets_[b].elements;
    const uint32_t n = elements.GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        auto* e = static_cast<PHashTableElement*>(*elements.ElementAt(i));
        // Keys are compared by full text, case-sensitively; the stored hash is not compared first.
        if (PStrCmp(e->key.GetBuffer(), key) == 0) {
            if (bucketIndex) *bucketIndex = b;
            if (elementIndex) *elementIndex = i;
            return e;
        }
    }
    return nullptr;
}

void PHashTable::Remove(const PWChar* key) {
    uint32_t b = 0, i = 0;
    PHashTableElement* e = FindElement(key, &b, &i);
    if (!e) return;
    // Only the first matching element is removed; later duplicates remain.
    buckets_[b].elements.RemoveAt(i);
    delete e;
    --count_;
}

void PHashTable::Clear() {
    // The bucket count stays as it is rather than returning to 7; deleting the old buckets deletes
    // every element.
    delete[] buckets_;
    buckets_ = new PHashTableBucket[bucketCount_];
    count_ = 0;
}

void* PHashTable::Lookup(const PWChar* key) const {
    PHashTableElement* e = FindElement(key, nullptr, nullptr);
    // A stored null value and a missing key both give null here; Contains tells them apart.
    return e ? e->value : nullptr;
}

bool PHashTable::Contains(const PWChar* key, void** value) const {
    PHashTableElement* e = FindElement(key, nullptr, nullptr);
    if (e && value) *value = e->value;
    return e != nullptr;
}

PHashTableElement* PHashTable::ElementAtCursor(const PHashTableCursor& cursor) const {
    // An out-of-range cursor yields null instead of reading past the buckets or elements.
    if (cursor.bucket >= bucketCount_) return nullptr;
    const PArray<void*>& elements = buckets_[cursor.bucket].elements;
    if (cursor.element >= elements.GetCount()) return nullptr;
    return static_cast<PHashTableElement*>(*elements.ElementAt(cursor.element));
}

// Moves the cursor to element 0 of the first non-empty bucket at or after `bucket`.
bool PHashTable::SeekFrom(PHashTableCursor& cursor, uint32_t bucket) const {
    for (uint32_t b = bucket; b < bucketCount_; ++b) {
        if (!buckets_[b].elements.IsEmpty()) {
            cursor.bucket = b;
            cursor.element = 0;
            return true;
        }
    }
    // The cursor is parked at bucketCount_, which GetNext treats as the end.
    cursor.bucket = bucketCount_;
    cursor.element = 0;
    return false;
}

bool PHashTable::Report(bool found, const PHashTableCursor& cursor, void** value, PWideString* key) const {
    // The element is reread through the cursor, so a failed seek yields a null value and an empty
    // key.
    PHashTableElement* e = found ? ElementAtCursor(cursor) : nullptr;
    if (value) *value = e ? e->value : nullptr;
    if (key) {
        if (e)
            *key = e->key;
        else
            key->Clear();
    }
    return e != nullptr;
}

bool PHashTable::GetFirst(PHashTableCursor& cursor, void** value, PWideString* key) const {
    return Report(SeekFrom(cursor, 0), cursor, value, key);
}

bool PHashTable::GetNext(PHashTableCursor& cursor, void** value, PWideString* key) const {
    bool found = false;
    if (cursor.bucket < bucketCount_) {
        // Advance within the current bucket if it has another element, else jump to the start of
        // the next non-empty bucket.
        if (cursor.element + 1 < buckets_[cursor.bucket].elements.GetCount()) {
            ++cursor.element;
            found = true;
        } else {
            found = SeekFrom(cursor, cursor.bucket + 1);
        }
    }
    return Report(found, cursor, value, key);
}

void* PHashTable::GetFirstValue(PHashTableCursor& cursor) const {
    void* value = nullptr;
    GetFirst(cursor, &value, nullptr);
    return value;
}

void* PHashTable::GetNextValue(PHashTableCursor& cursor) const {
    void* value = nullptr;
    GetNext(cursor, &value, nullptr);
    return value;
}

// Each call walks from the start, so index n takes n + 1 steps; n = 0 gives the first value in
// iteration order, which changes after a rehash.
void* PHashTable::GetValueAt(uint32_t n) const {
    if (n >= count_) return nullptr;
    PHashTableCursor cursor;
    void* value = nullptr;
    bool found = GetFirst(cursor, &value, nullptr);
    for (uint32_t i = 0; found && i < n; ++i)
        found = GetNext(cursor, &value, nullptr);
    return found ? value : nullptr;
}

// ---- PMemoryBuffer -------------------------------------------------------------------------------

PMemoryBuffer::~PMemoryBuffer() {
    Free();
}

PMemoryBuffer::PMemoryBuffer(const PMemoryBuffer& other) : external_(false), data_(nullptr), size_(0) {
    // Members start empty, as CopyFrom requires.
    CopyFrom(other);
}

PMemoryBuffer& PMemoryBuffer::operator=(const PMemoryBuffer& other) {
    if (this == &other) return *this;
    Free();
    CopyFrom(other);
    return *this;
}

PMemoryBuffer::PMemoryBuffer(PMemoryBuffer&& other) noexcept
    : external_(other.external_), data_(other.data_), size_(other.size_) {
    // The source is left empty and not external, so its destructor frees nothing.
    other.external_ = false;
    other.data_ = nullptr;
    other.size_ = 0;
}

PMemoryBuffer& PMemoryBuffer::operator=(PMemoryBuffer&& other) noexcept {
    if (this != &other) {
        Free();
        external_ = other.external_;
        data_ = other.data_;
        size_ = other.size_;
        other.external_ = false;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

// The buffer is empty on entry.
void PMemoryBuffer::CopyFrom(const PMemoryBuffer& other) {
    if (other.external_) {
        // A view is shared, not duplicated: both buffers point at the same external block and
        // neither frees it.
        external_ = true;
        data_ = other.data_;
        size_ = other.size_;
        return;
    }
    // An empty owned source leaves this buffer empty.
    if (!other.data_) return;
    unsigned char* block = Allocate(other.size_);
    // If Allocate fails, the buffer stays empty and nothing is copied.
    if (block && other.size_) std::memcpy(block, other.data_, other.size_);
}

unsigned char* PMemoryBuffer::Allocate(uint32_t size) {
    Free();
    // A zero size still mallocs one byte, so an owned buffer has non-null data with size 0; on
    // failure size_ stays 0 from Free.
    data_ = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (data_) size_ = size;
    return data_;
}

void PMemoryBuffer::Attach(const void* data, uint32_t size) {
    Free();
    external_ = true;
    data_ = static_cast<unsigned char*>(const_cast<void*>(data));
    // A null block gives size 0, though the buffer is still marked external.
    size_ = data ? size : 0;
}

void PMemoryBuffer::Free() {
    // A viewed block is never freed here; only the pointers are dropped.
    if (!external_ && data_) std::free(data_);
    external_ = false;
    data_ = nullptr;
    size_ = 0;
}
