// The one lock of the device worker's state: the connection, the device records and the user data
// item cache. Recursive; held only for short copies, never across a device call.
#pragma once

#include "runtime/psystem.h"

// Created on first use; lives until the process ends.
PLockOwner& GetWorkerLock();
