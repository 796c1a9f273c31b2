// The device worker: the one thread that talks to the device. It owns the connection, runs the
// WorkerTask_* tasks that the main thread posts to its run loop, pings the device every 5000 ms
// while connected, forwards the device link's log lines into the debug log and performs the
// firmware upgrade. It reports back only by posting main-thread tasks (app_log.h) and by filling
// its state and the device data cache (device_cache.h) under WorkerLock.
//
// Main thread, at start-up:   register the OrvaneAppTask_* tasks on its loop; SetMainRunLoop(loop);
//                             StartWorker(); WaitForWorkerRunLoop(...);
// asking for device work:     PostWorkerTask(WorkerTaskConnectToDevice); WaitForWorker(...);
// at shut-down:               StopWorkerOrEndProcess(...); SetMainRunLoop(nullptr);
#pragma once

#include <cstdint>

#include "app/core/device_records.h"
#include "runtime/pcontainers.h"
#include "runtime/prunloop.h"
#include "runtime/pstring.h"

// ---- Worker tasks --------------------------------------------------------------------------------
// None takes arguments except the three noted. Item ids travel as 64-bit integers (the low 16
// bits are used); a missing argument counts as 0 or the empty text.
extern const PWChar* const WorkerTaskConnectToDevice;
extern const PWChar* const WorkerTaskDisconnectFromDevice;
extern const PWChar* const WorkerTaskUpdateBlockStats;
extern const PWChar* const WorkerTaskReadAllUserDataItems;
// WorkerTaskWriteUserDataItem [item id] and WorkerTaskEraseUserDataItem [item id]: device_cache.h.
extern const PWChar* const WorkerTaskReadOrvaneInfo;
extern const PWChar* const WorkerTaskReadOrvaneDisplayInfo;
extern const PWChar* const WorkerTaskReadOrvanePidInfo;
extern const PWChar* const WorkerTaskReadOrvaneDefaultPageDefinitions;
extern const PWChar* const WorkerTaskFirmwareUpgrade; // [firmware file path]
extern const PWChar* const WorkerTaskReformatDataStorageArea;

// The twelve names in their registration order.
const uint32_t WorkerTaskCount = 12;
extern const PWChar* const WorkerTaskNames[WorkerTaskCount];
// The repeating connection check.
extern const PWChar* const WorkerConnectionCheckTimer; // "WorkerRunloopConnectionCheckTimer"

const uint32_t WorkerConnectionCheckIntervalMs = 5000;
// Pause between the firmware upgrade's start task and the reflash, for the progress dialog.
const uint32_t WorkerFirmwareStartPauseMs = 5000;
// How long a stopping worker goes on carrying out queued writes and erases.
const uint32_t WorkerShutdownDrainMs = 10000;
// The most PIDs the worker reads, whatever the device claims.
const uint32_t WorkerMaxVehiclePidCount = 4096;
// The items the read of all items asks for: 41 per profile.
const uint32_t WorkerReadAllItemCount = 123;
// The ids in their read order.
void GetReadAllUserDataItemIds(uint16_t ids[WorkerReadAllItemCount]);

// ---- Life cycle (main thread) --------------------------------------------------------------------
// Starts the worker thread unless one is running; true when it started. A worker that has ended is
// joined first. Installs the device data cache's poster, so stored and erased items reach the
// worker.
bool StartWorker();
// Asks the worker to stop (any thread, never blocks; also before its loop runs). The worker
// finishes the task it is running, carries out the writes and erases still queued (for at most
// WorkerShutdownDrainMs, skipping everything else), shuts the device link down and ends.
void StopWorker();
// Waits until the worker thread has ended (asking it to stop again while waiting) and joins it.
// True when no worker runs any more; false after timeoutMs (PWaitInfinite waits without limit).
// This wait and the next measure real time, also under a test's virtual clock.
bool WaitForWorkerStop(uint32_t timeoutMs);
// The program's last word to the worker at exit: StopWorker, then WaitForWorkerStop(timeoutMs).
// Returns when the worker has ended. When it has not (a device call that will not time out soon
// holds it), the process ends here with exitStatus, its output flushed and no static destructors
// run: nothing may be torn down under a thread that still runs.
void StopWorkerOrEndProcess(uint32_t timeoutMs, int exitStatus);
// Waits until the worker has published its run loop; null when the worker is not running (it
// could not start, or ended) or after timeoutMs.
PRunLoop* WaitForWorkerRunLoop(uint32_t timeoutMs);
// A worker thread was started and has not yet finished.
bool IsWorkerRunning();

// ---- Reaching the worker (any thread) ------------------------------------------------------------
// The worker's run loop: null before its tasks are registered and once the worker has left its
// loop to stop (the writes and erases it still carries out are then beyond reach).
// Only for comparisons; post and query through the functions below, which hold WorkerLock so the
// loop cannot go away meanwhile.
PRunLoop* GetWorkerRunLoop();
// Posts a copy of the arguments to the worker; false when no worker loop is published. A post that
// returns true runs, or is logged as not carried out when the stopping worker runs out of time.
bool PostWorkerTask(const PWChar* name);
bool PostWorkerTask(const PWChar* name, const PVariantArray& arguments);
// The run loop's pending queries on the worker loop; false when there is none.
bool IsWorkerTaskPending(const PWChar* name, uint32_t pendingFlags);
bool HasWorkerPendingWork(uint32_t pendingFlags);

// ---- Worker state (copies taken under WorkerLock) ------------------------------------------------
bool IsDeviceConnected();
// -1 when not connected.
int32_t GetDeviceId();
// Read at connect; kept after a disconnect.
PWideString GetFirmwareVersion();
// The last storage statistics read; all zero without a connection or after a failed read.
UserDataStorageInfo GetUserDataStorageInfo();

// ---- Firmware upgrade ----------------------------------------------------------------------------
// The main thread's answer to a progress task, for the continue flag whose address came with the
// start task. "Stop" clears the flag; "go on" writes nothing (the flag is 1 while a reflash may go
// on, and a late answer must not raise it after the end). Any other address is ignored.
void StoreFirmwareUpgradeAnswer(int64_t flagAddress, bool goOn);
// The alert of a failed connect; inBootLoader when the device link found the device waiting in its
// boot loader (an upgrade that did not complete), which only a firmware upgrade ends.
PWideString ConnectFailureMessage(bool inBootLoader);
// The alert text of a failed or cancelled reflash: the device link's result, and unless the reflash
// stopped at the file before the device was touched, that the device may wait in its boot loader
// until an upgrade is run again.
PWideString FirmwareUpgradeFailureMessage(const PWideString& result);
// 1 while a reflash may go on.
uint8_t GetFirmwareUpgradeContinueFlag();
// The address the worker sends with the start task (the only one StoreFirmwareUpgradeAnswer writes).
int64_t GetFirmwareUpgradeContinueFlagAddress();
// Sets the flag as the start of a reflash does; for tests of the main thread's answers.
void SetFirmwareUpgradeContinueFlagForTesting(uint8_t value);

// ---- Main-thread helpers (no windows involved) ---------------------------------------------------
// What the main thread's connection-change task asks of the worker: the block statistics read in
// every case and, when connected, the device information, display, PID, default page and item
// reads in this order. The caller reads the connected flag once, so the page it shows and the reads
// always agree.
void PostConnectionChangeReads(bool connected);
// The main window's wait for the worker: serves ownLoop in 10 ms slices while taskName is queued or
// running on the worker, then one 100 ms slice, then 10 ms slices until the worker has no task
// queued or running at all and ownLoop has nothing due (so a connect, or a connection change that
// ends the worker's work, also waits for the reads that follow it). afterSlice (may
// be null) runs after every slice. Ends at once when the worker is gone, and after any slice at
// which keepWaiting (may be null; same context) says false: the window that waits is closing, and
// the rest of the work is nobody's any more.
void WaitForWorker(PRunLoop* ownLoop, const PWChar* taskName, void (*afterSlice)(void* context),
                   void* context, bool (*keepWaiting)(void* context) = nullptr);
