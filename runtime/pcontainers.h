// Growable arrays, string and variant arrays, the variant value, a string-keyed hash table and a
// byte block that owns or views its memory. None of them locks: one thread at a time, or under the
// owner's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "runtime/pstring.h"

// ---- PArray --------------------------------------------------------------------------------------
// Elements are plain values (pointers, numbers, bytes) moved with memcpy. An array of pointers never
// owns what they point at. Growth: capacity = count + 1 + step when full; removal shrinks the block
// once 2 * step or more slots would be spare.
template <typename T>
class PArray {
    static_assert(std::is_trivially_copyable<T>::value, "PArray holds plain values only");

public:
    enum : uint32_t { DefaultGrowthStep = 4 };

    PArray() : data_(nullptr), capacity_(0), count_(0), step_(DefaultGrowthStep) {}
    ~PArray() { std::free(data_); }

    // A copy holds its own block of exactly count elements (pointer elements are copied as values).
    PArray(const PArray& other) : data_(nullptr), capacity_(0), count_(0), step_(other.step_) {
        CopyElementsFrom(other);
    }
    PArray& operator=(const PArray& other) {
        if (this != &other) {
            std::free(data_);
            data_ = nullptr;
            capacity_ = 0;
            count_ = 0;
            step_ = other.step_;
            CopyElementsFrom(other);
        }
        return *this;
    }
    PArray(PArray&& other) noexcept
        : data_(other.data_), capacity_(other.capacity_), count_(other.count_), step_(other.step_) {
        other.data_ = nullptr;
        other.capacity_ = 0;
        other.count_ = 0;
    }
    PArray& operator=(PArray&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            capacity_ = other.capacity_;
            count_ = other.count_;
            step_ = other.step_;
            other.data_ = nullptr;
            other.capacity_ = 0;
            other.count_ = 0;
        }
        return *this;
    }

    uint32_t GetCount() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }
    uint32_t GetCapacity() const { return capacity_; }
    uint32_t GetGrowthStep() const { return step_; }

    // Makes room for at least `capacity` elements, so that appending up to that many copies
    // nothing (the step alone would make a long run of appends quadratic).
    void Reserve(uint32_t capacity) {
        if (capacity <= capacity_) return;
        T* block = Allocate(capacity);
        if (count_) std::memcpy(block, data_, count_ * sizeof(T));
        std::free(data_);
        data_ = block;
        capacity_ = capacity;
    }

    // No bounds check: callers compare with GetCount first.
    T* ElementAt(uint32_t index) { return data_ + index; }
    const T* ElementAt(uint32_t index) const { return data_ + index; }

    // An index beyond the count appends.
    void InsertAt(T value, uint32_t index) {
        if (index > count_) index = count_;
        if (count_ == 0xFFFFFFFFu) PFatalOutOfMemory();
        if (capacity_ >= count_ + 1) {
            if (index < count_) std::memmove(data_ + index + 1, data_ + index, (count_ - index) * sizeof(T));
            data_[index] = value;
            ++count_;
            return;
        }
        uint64_t wanted = static_cast<uint64_t>(count_) + 1 + step_;
        if (wanted > 0xFFFFFFFFu) wanted = 0xFFFFFFFFu;
        T* block = Allocate(static_cast<uint32_t>(wanted));
        if (index > 0) std::memcpy(block, data_, index * sizeof(T));
        block[index] = value;
        if (index < count_) std::memcpy(block + index + 1, data_ + index, (count_ - index) * sizeof(T));
        std::free(data_);
        data_ = block;
        capacity_ = static_cast<uint32_t>(wanted);
        ++count_;
    }
    void Append(T value) { InsertAt(value, count_); }

    // An index >= the count does nothing. Returns the count afterwards.
    uint32_t RemoveAt(uint32_t index) {
        if (index >= count_) return count_;
        const uint32_t newCount = count_ - 1;
        if (capacity_ - newCount < 2 * step_) {
            if (index < newCount)
                std::memmove(data_ + index, data_ + index + 1, (newCount - index) * sizeof(T));
            data_[newCount] = T();
        } else {
            const uint32_t newCapacity = newCount + step_;
            T* block = Allocate(newCapacity);
            if (index > 0) std::memcpy(block, data_, index * sizeof(T));
            if (index < newCount)
                std::memcpy(block + index, data_ + index + 1, (newCount - index) * sizeof(T));
            std::free(data_);
            data_ = block;
            capacity_ = newCapacity;
        }
        count_ = newCount;
        return count_;
    }

    // The first element equal to the value; the index is written only when found.
    bool Find(T value, uint32_t* index = nullptr) const {
        for (uint32_t i = 0; i < count_; ++i) {
            if (data_[i] == value) {
                if (index) *index = i;
                return true;
            }
        }
        return false;
    }

    // qsort over the elements; the comparison receives pointers to two elements.
    void Sort(int (*compare)(const void*, const void*)) {
        if (count_ > 1 && compare) std::qsort(data_, count_, sizeof(T), compare);
    }

private:
    static T* Allocate(uint32_t elements) {
        void* block = std::malloc(static_cast<size_t>(elements ? elements : 1) * sizeof(T));
        if (!block) PFatalOutOfMemory();
        return static_cast<T*>(block);
    }
    void CopyElementsFrom(const PArray& other) {
        if (other.count_ == 0) return;
        data_ = Allocate(other.count_);
        std::memcpy(data_, other.data_, other.count_ * sizeof(T));
        capacity_ = other.count_;
        count_ = other.count_;
    }

    T* data_;
    uint32_t capacity_;
    uint32_t count_;
    uint32_t step_;
};

extern template class PArray<void*>;
extern template class PArray<double>;
extern template class PArray<unsigned char>;

// ---- PStringArray --------------------------------------------------------------------------------
// Owned strings, one allocation each.
class PStringArray {
public:
    PStringArray() {}
    ~PStringArray();
    PStringArray(const PStringArray& other);
    PStringArray& operator=(const PStringArray& other);
    PStringArray(PStringArray&& other) noexcept : items_(static_cast<PArray<void*>&&>(other.items_)) {}
    PStringArray& operator=(PStringArray&& other) noexcept;

    void Append(const PStringArray& other); // appending an array to itself does nothing
    void Append(const PWideString& text);
    void Append(const PWChar* text);
    void InsertAt(const PWideString& text, uint32_t index); // an index beyond the count appends
    void InsertAt(const PWChar* text, uint32_t index);

    // No bounds check.
    PWideString* GetAt(uint32_t index) const { return static_cast<PWideString*>(*items_.ElementAt(index)); }
    PWideString* GetFirst() const { return GetAt(0); }
    PWideString* GetLast() const { return GetAt(items_.GetCount() - 1); }
    uint32_t GetCount() const { return items_.GetCount(); }
    bool IsEmpty() const { return items_.IsEmpty(); }

    // An index >= the count does nothing.
    void RemoveAt(uint32_t index);
    void RemoveFirst() { RemoveAt(0); }
    void RemoveLast() { RemoveAt(items_.GetCount() - 1); }
    void Clear();

    // The first string equal to the text: exactly when caseSensitive, else ignoring letter case.
    // The index is written only when found.
    bool Find(const PWChar* text, uint32_t* index = nullptr, bool caseSensitive = true) const;
    // Not stable.
    void Sort(bool ascending, bool caseSensitive);

private:
    PArray<void*> items_;
};

// ---- PVariant ------------------------------------------------------------------------------------
enum PVariantKind : int32_t {
    PVariantKindEmpty = 0,
    PVariantKindString = 1,
    PVariantKindDouble = 3,
    PVariantKindInt64 = 5,
};

// A run-loop task argument or result. Fields of the other kinds stay at their reset values, so the
// wrong getter yields empty, 0 or 0.0. Copies are deep.
class PVariant {
public:
    PVariant() : kind_(PVariantKindEmpty), double_(0.0), int64_(0) {}
    PVariant(const PWideString& text) : kind_(PVariantKindString), string_(text), double_(0.0), int64_(0) {}
    PVariant(const PWChar* text) : kind_(PVariantKindString), string_(text), double_(0.0), int64_(0) {}
    PVariant(double value) : kind_(PVariantKindDouble), double_(value), int64_(0) {}
    PVariant(int64_t value) : kind_(PVariantKindInt64), double_(0.0), int64_(value) {}
    PVariant(int32_t value) : kind_(PVariantKindInt64), double_(0.0), int64_(value) {}
    PVariant(uint32_t value) : kind_(PVariantKindInt64), double_(0.0), int64_(static_cast<int64_t>(value)) {}
    PVariant(const PVariant& other) = default;
    PVariant(PVariant&& other) noexcept = default;
    PVariant& operator=(const PVariant& other) = default;
    PVariant& operator=(PVariant&& other) noexcept = default;
    virtual ~PVariant();

    void Reset();
    PVariantKind GetKind() const { return kind_; }
    const PWideString& GetString() const { return string_; }
    double GetDouble() const { return double_; }
    int64_t GetInt64() const { return int64_; }

    void SetString(const PWideString& text);
    void SetString(const PWChar* text);
    void SetDouble(double value);
    void SetInt64(int64_t value);
    void SetUInt32(uint32_t value);

private:
    PVariantKind kind_;
    PWideString string_;
    double double_;
    int64_t int64_;
};

// ---- PVariantArray -------------------------------------------------------------------------------
// Owned variants. Copies are deep (every variant copied).
class PVariantArray {
public:
    PVariantArray() {}
    ~PVariantArray();
    PVariantArray(const PVariantArray& other);
    PVariantArray& operator=(const PVariantArray& other);
    PVariantArray(PVariantArray&& other) noexcept : items_(static_cast<PArray<void*>&&>(other.items_)) {}
    PVariantArray& operator=(PVariantArray&& other) noexcept;

    // Takes ownership of a variant made with new (null is ignored).
    void Append(PVariant* variant);
    void InsertAt(PVariant* variant, uint32_t index);
    // Convenience: appends a new copy.
    void Append(const PVariant& value) { Append(new PVariant(value)); }

    // No bounds check.
    PVariant* GetAt(uint32_t index) const { return static_cast<PVariant*>(*items_.ElementAt(index)); }
    uint32_t GetCount() const { return items_.GetCount(); }
    bool IsEmpty() const { return items_.IsEmpty(); }
    uint32_t GetCapacity() const { return items_.GetCapacity(); }

    // Removes the pointer, then deletes the variant; an index >= the count does nothing.
    void RemoveAt(uint32_t index);
    // Removes and deletes from the front; the block stays for reuse.
    void Clear();

private:
    PArray<void*> items_;
};

// ---- PHashTable ----------------------------------------------------------------------------------
// One-at-a-time hash over bytes; 0 for no bytes.
uint32_t PHashBytes(const void* data, size_t length);

extern const uint32_t PHashTablePrimes[31];
// The first bucket count of the table greater than n. At the top of the table the largest entry
// is kept, so a full-size table stays as it is.
uint32_t PHashTableNextPrime(uint32_t n);

class PHashTableElement {
public:
    PHashTableElement(uint32_t h, const PWChar* k, void* v) : hash(h), key(k), value(v) {}
    virtual ~PHashTableElement();
    PHashTableElement(const PHashTableElement&) = delete;
    PHashTableElement& operator=(const PHashTableElement&) = delete;

    uint32_t hash; // computed once, at insertion
    PWideString key;
    void* value; // not owned
};

// Owned elements in insertion order.
class PHashTableBucket {
public:
    PHashTableBucket() {}
    virtual ~PHashTableBucket();
    PHashTableBucket(const PHashTableBucket&) = delete;
    PHashTableBucket& operator=(const PHashTableBucket&) = delete;

    PArray<void*> elements;
};

// Where an iteration stands: bucket index and element index within it.
struct PHashTableCursor {
    uint32_t bucket = 0;
    uint32_t element = 0;
};

// Map from a case-sensitive UTF-16 key to a pointer it does not own. Equal keys may be inserted
// more than once; lookups find the first. Iteration runs bucket by bucket, in insertion order within
// a bucket, and changes when the table grows. A null key text is the empty key.
class PHashTable {
public:
    PHashTable();
    virtual ~PHashTable();
    PHashTable(const PHashTable&) = delete;
    PHashTable& operator=(const PHashTable&) = delete;

    void Insert(const PWChar* key, void* value);
    void Insert(const PWideString& key, void* value) { Insert(key.GetBuffer(), value); }
    void Remove(const PWChar* key);
    void Remove(const PWideString& key) { Remove(key.GetBuffer()); }
    void Clear();
    void* Lookup(const PWChar* key) const;
    void* Lookup(const PWideString& key) const { return Lookup(key.GetBuffer()); }
    bool Contains(const PWChar* key, void** value = nullptr) const;
    bool Contains(const PWideString& key, void** value = nullptr) const {
        return Contains(key.GetBuffer(), value);
    }
    uint32_t GetCount() const { return count_; }
    uint32_t GetBucketCount() const { return bucketCount_; }

    void* GetValueAt(uint32_t n) const;
    void* GetFirstValue(PHashTableCursor& cursor) const;
    void* GetNextValue(PHashTableCursor& cursor) const;
    // On failure the value becomes null and the key empty.
    bool GetFirst(PHashTableCursor& cursor, void** value = nullptr, PWideString* key = nullptr) const;
    bool GetNext(PHashTableCursor& cursor, void** value = nullptr, PWideString* key = nullptr) const;

    // The hash a key is stored under: PHashBytes over its UTF-16 units, low byte first.
    static uint32_t HashKey(const PWChar* key);

private:
    PHashTableElement* FindElement(const PWChar* key, uint32_t* bucketIndex, uint32_t* elementIndex) const;
    PHashTableElement* ElementAtCursor(const PHashTableCursor& cursor) const;
    bool SeekFrom(PHashTableCursor& cursor, uint32_t bucket) const;
    bool Report(bool found, const PHashTableCursor& cursor, void** value, PWideString* key) const;
    void Rehash(uint32_t newBucketCount);

    uint32_t count_;
    PHashTableBucket* buckets_;
    uint32_t bucketCount_;
};

// ---- PMemoryBuffer -------------------------------------------------------------------------------
// A byte block that is empty, owned (malloc) or a view of someone else's block (never freed here).
// Copying shares a viewed block and duplicates an owned one.
class PMemoryBuffer {
public:
    PMemoryBuffer() : external_(false), data_(nullptr), size_(0) {}
    virtual ~PMemoryBuffer();
    PMemoryBuffer(const PMemoryBuffer& other);
    PMemoryBuffer& operator=(const PMemoryBuffer& other);
    PMemoryBuffer(PMemoryBuffer&& other) noexcept;
    PMemoryBuffer& operator=(PMemoryBuffer&& other) noexcept;

    // Null (and the buffer empty) when memory is exhausted.
    unsigned char* Allocate(uint32_t size);
    // Views a block owned elsewhere; a read-only block must not be written through GetData.
    void Attach(const void* data, uint32_t size);
    void Free();

    uint32_t GetSize() const { return size_; }
    unsigned char* GetData() const { return data_; }
    bool IsExternal() const { return external_; }

private:
    void CopyFrom(const PMemoryBuffer& other);

    bool external_;
    unsigned char* data_;
    uint32_t size_;
};
