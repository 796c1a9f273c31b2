// The library behind the VKRJ2534_* entry points: the process-wide lock and the one device object.
// For the entry points of the device link's own sources (and its tests); not part of the public
// header.
#pragma once

#include "devicelink/vkrj2534_class.h"
#include "runtime/psystem.h"

// The recursive lock held for the whole of every entry point. Made on first use (a function-local
// static) and never freed, so a thread still inside an entry point at exit never meets a freed lock.
PLock* VKRJ2534GetLibraryLock();

// The device object, created when there is none. Call with the library lock held.
VKRJ2534Class* VKRJ2534GetLibraryObject();
// Deletes the device object (its destruction resets the session); the next use creates a fresh one.
// Call with the library lock held.
void VKRJ2534DeleteLibraryObject();

// Holds the library lock for one entry point: acquires it on construction and releases it on
// destruction only when the acquisition succeeded.
class VKRJ2534LibraryLockHolder {
public:
    VKRJ2534LibraryLockHolder() : acquired_(PLockAcquire(VKRJ2534GetLibraryLock()) == 0) {}
    ~VKRJ2534LibraryLockHolder() {
        if (acquired_) PLockRelease(VKRJ2534GetLibraryLock());
    }
    VKRJ2534LibraryLockHolder(const VKRJ2534LibraryLockHolder&) = delete;
    VKRJ2534LibraryLockHolder& operator=(const VKRJ2534LibraryLockHolder&) = delete;
    bool IsAcquired() const { return acquired_; }

private:
    bool acquired_;
};
