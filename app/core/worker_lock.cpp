#include "app/core/worker_lock.h"

// Made thread-safely on first use and never destroyed: a worker that is still running when the
// process ends (a stop that timed out) must not find its lock freed under it.
PLockOwner& GetWorkerLock() {
    static PLockOwner* const workerLock = new PLockOwner;
    return *workerLock;
}
