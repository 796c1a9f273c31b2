// The library lock, the one device object and the search configuration.
#include "devicelink/vkrj2534_library.h"

#include "devicelink/vkrj2534_search.h"

namespace {

VKRJ2534Class* g_libraryObject = nullptr; // guarded by the library lock

// Guarded by the library lock; like the lock, never destroyed (a device call may still run on
// another thread while the process ends).
VKRJ2534SearchConfig& SearchConfig() {
    static VKRJ2534SearchConfig* const config = new VKRJ2534SearchConfig;
    return *config;
}

} // namespace

PLock* VKRJ2534GetLibraryLock() {
    static PLock* const lock = PLockCreate(0);
    return lock;
}

VKRJ2534Class* VKRJ2534GetLibraryObject() {
    if (!g_libraryObject) g_libraryObject = new VKRJ2534Class();
    return g_libraryObject;
}

void VKRJ2534DeleteLibraryObject() {
    VKRJ2534Class* object = g_libraryObject;
    g_libraryObject = nullptr;
    delete object;
}

void VKRJ2534SetSearchConfig(const VKRJ2534SearchConfig* config) {
    VKRJ2534LibraryLockHolder hold;
    SearchConfig() = config ? *config : VKRJ2534SearchConfig();
}

VKRJ2534SearchConfig VKRJ2534GetSearchConfig() {
    VKRJ2534LibraryLockHolder hold;
    return SearchConfig();
}
