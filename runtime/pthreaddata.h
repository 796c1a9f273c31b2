// Per-thread singletons without platform thread-local storage: one static object per kind hands
// each thread its own value.
#pragma once

#include <cstdint>

#include "runtime/pcontainers.h"
#include "runtime/psystem.h"

// Base of a per-thread singleton. Make one static instance of a subclass and give it the two
// operations below:
//   - CreateThreadValue: makes a new value for the calling thread. Called by Get on the thread's
//     first request, on that thread, under the object's lock. Returning null makes Get return null
//     and try again on the next call.
//   - DestroyThreadValue: destroys a value made by CreateThreadValue. Called under the object's
//     lock by Release (on the releasing thread) and by DestroyAll (on whatever thread calls it,
//     at program exit usually the main thread), so it must not need the value's own thread.
// Both run under this object's lock: they may take other locks after it, but never one that a
// thread may hold while it calls Get or Release here.
//
// Lifecycle of a value: created by the thread's first Get; destroyed by Release on that thread,
// or by DestroyAll. A thread that called Get must call Release before it ends. Values are keyed by
// a per-thread serial number that is never handed out twice, not by the operating-system thread
// id: Linux reuses thread ids, and a new thread must never inherit the value of a thread that
// ended without releasing. Such a forgotten value stays until DestroyAll.
//
// The base destructor destroys no values (a base destructor cannot call the subclass's
// operations): a subclass that wants its values gone at program exit calls DestroyAll() in its
// own destructor. The destructor waits for a thread still inside Get or Release.
class PThreadData {
public:
    PThreadData();
    virtual ~PThreadData();
    PThreadData(const PThreadData&) = delete;
    PThreadData& operator=(const PThreadData&) = delete;

    // The calling thread's value, created on its first call.
    void* Get();
    // Destroys the calling thread's value; false when it had none.
    bool Release();
    // Destroys every value, oldest first (thread values die in creation order).
    void DestroyAll();
    // How many threads hold a value now (diagnostics and tests).
    uint32_t GetValueCount();

protected:
    virtual void* CreateThreadValue() = 0;
    virtual void DestroyThreadValue(void* value) = 0;

private:
    PLockOwner lock_;
    PArray<void*> values_;
    PArray<uint64_t> threads_; // thread serials, parallel to values_
};

// The calling thread's serial number: distinct for every thread the process ever ran, 1 first.
uint64_t PGetCurrentThreadSerial();
