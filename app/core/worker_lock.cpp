#include "app/core/worker_lock.h"

// A function-local static: made thread-safely on first use, and destroyed after every static that
// first used it later (the caches take the lock before they are built).
PLockOwner& GetWorkerLock() {
    static PLockOwner workerLock;
    return workerLock;
}
