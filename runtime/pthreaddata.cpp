#include "runtime/pthreaddata.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_nextThreadSerial{1};
} // namespace

uint64_t PGetCurrentThreadSerial() {
    // A plain value without a destructor: readable even while the thread's other thread-local
    // objects are being destroyed.
    static thread_local uint64_t serial = 0;
    if (serial == 0) serial = g_nextThreadSerial.fetch_add(1, std::memory_order_relaxed);
    return serial;
}

PThreadData::PThreadData() {}

PThreadData::~PThreadData() {
    // Waits for a thread still inside Get or Release.
    lock_.Acquire();
    lock_.Release();
}

void* PThreadData::Get() {
    const uint64_t self = PGetCurrentThreadSerial();
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return nullptr;
    uint32_t index = 0;
    if (threads_.Find(self, &index)) return *values_.ElementAt(index);
    void* value = CreateThreadValue();
    if (!value) return nullptr;
    values_.Append(value);
    threads_.Append(self);
    return value;
}

bool PThreadData::Release() {
    const uint64_t self = PGetCurrentThreadSerial();
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return false;
    uint32_t index = 0;
    if (!threads_.Find(self, &index)) return false;
    void* value = *values_.ElementAt(index);
    // Out of the arrays first: a destroy operation that calls Get again gets a fresh value rather
    // than the one being destroyed.
    values_.RemoveAt(index);
    threads_.RemoveAt(index);
    DestroyThreadValue(value);
    return true;
}

void PThreadData::DestroyAll() {
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return;
    while (!values_.IsEmpty()) {
        void* value = *values_.ElementAt(0);
        values_.RemoveAt(0);
        threads_.RemoveAt(0);
        DestroyThreadValue(value);
    }
}

uint32_t PThreadData::GetValueCount() {
    PLockGuard hold(lock_);
    return values_.GetCount();
}
