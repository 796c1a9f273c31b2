// What the application knows of the device between reads: the device, display, PID and default page
// records that the worker reads after a connect, and the user data items of the three profiles.
//
// Everything here is worker state, guarded by WorkerLock (worker_lock.h). Every operation takes the
// lock for its duration and copies records in or out; callers never hold a pointer into the cache.
// Safe to call from the main thread while the worker runs.
#pragma once

#include <cstdint>

#include "app/core/device_records.h"
#include "app/core/user_data_items.h"
#include "runtime/pcontainers.h"
#include "runtime/pstring.h"

// The worker tasks the cache asks for when the user changes an item. The write carries the bytes
// the user stored, [item id as a 64-bit integer, bytes as UserDataItemBytesToText], so it writes
// what was stored when it was posted whatever the cache holds by the time it runs; a write with
// only [item id] writes the cached item. The erase is [item id].
extern const PWChar* const WorkerTaskWriteUserDataItem; // "WorkerTask_WriteUserDataItem"
extern const PWChar* const WorkerTaskEraseUserDataItem; // "WorkerTask_EraseUserDataItem"

// Hands a task to the device worker. The worker installs one that posts to its run loop; it is
// called with WorkerLock held, so it must not wait for the worker.
typedef void (*WorkerTaskPoster)(void* context, const PWChar* taskName, const PVariantArray& arguments);
// Null removes it; changes are then kept in the cache only.
void SetWorkerTaskPoster(WorkerTaskPoster poster, void* context);
// A poster that says whether the worker took the task (the worker's own). When it refuses, the
// store or erase changes nothing, logs why and returns false. Replaces a poster set above.
typedef bool (*CheckedWorkerTaskPoster)(void* context, const PWChar* taskName,
                                        const PVariantArray& arguments);
void SetCheckedWorkerTaskPoster(CheckedWorkerTaskPoster poster, void* context);

// ---- Raw items -----------------------------------------------------------------------------------
// Copy of the first cached entry with the id.
bool GetUserDataItem(UserDataItemId id, UserDataItem& item);
// Posts the write task, then replaces the bytes of the first entry with the id (or appends a copy).
// False (nothing changed) when the worker refused the write.
bool SetUserDataItem(const UserDataItem& item);
// Posts the erase task and removes every entry with the id when one is cached; true when none is
// (nothing to do). False (nothing changed) when the worker refused the erase.
bool EraseUserDataItem(UserDataItemId id);
uint32_t GetUserDataItemCount();

void ClearUserDataItemCache();
// Appended without looking for an entry with the same id.
void AppendUserDataItem(UserDataItemId id, const unsigned char* bytes, uint32_t size);

// ---- The worker's side of the item cache ----------------------------------------------------------
// The read of all items builds its list privately and swaps it in here, in one hold of the lock.
// An id with a write or erase still queued keeps what the cache holds (the user's edit, or its
// absence): the read saw the device before that edit reached it.
void ReplaceUserDataItems(const UserDataItem* items, uint32_t count);
// The write or erase task of an id that the cache posted has run (or will never run).
void FinishUserDataItemEdit(UserDataItemId id);
// No write or erase the cache posted is queued any more (the worker has ended).
void ForgetUserDataItemEdits();

// ---- Device information --------------------------------------------------------------------------
OrvaneInfo GetOrvaneInfo();
void SetOrvaneInfo(const OrvaneInfo& info); // the worker's device information read
bool HasDisplay(uint32_t displayBit);       // bit set in the cached SupportedVehicleDisplays

// First record with VehicleDisplay equal to the bit; all zero when there is none.
DisplayInfo GetDisplayInfo(uint32_t displayBit);
void ClearDisplayInfoList();
void AppendDisplayInfo(const DisplayInfo& info);

uint32_t GetPidInfoCount();
// By list position (not PidIndex).
bool GetPidInfoByIndex(uint32_t position, PidInfo& info);
// First record with the PID number.
bool GetPidInfoByNumber(uint32_t pidNumber, PidInfo& info);
void ClearPidInfoList();
void AppendPidInfo(const PidInfo& info);
// For PID numbers 20000 to 20007: the profile's calculation PID names and precision (its Latin-1
// texts as UTF-8, cut on a character boundary), else "CALC%u" and "User Calculation PID %u".
// Other records stay as they are.
void ApplyCalcPidNames(uint32_t profile, PidInfo& info);

void ClearDefaultPageDefinitionList();
void AppendDefaultPageDefinition(const DefaultPageDefinition& definition);

// ---- Page definitions, alarms and calculation PIDs -----------------------------------------------
// The cached item's text, else the device's default page, else the empty text.
PWideString GetPageDefinition(uint32_t profile, uint32_t displayBit, uint32_t page);
// False (nothing changed) when the id is invalid; otherwise stores and posts the write.
bool SetPageDefinition(uint32_t profile, uint32_t displayBit, uint32_t page, const PWideString& text);
// False when the id is invalid; otherwise erases (the device's default page applies again).
bool ErasePageDefinition(uint32_t profile, uint32_t displayBit, uint32_t page);

bool GetAlarm(uint32_t profile, uint32_t index, AlarmRecord& record);
bool SetAlarm(uint32_t profile, uint32_t index, const AlarmRecord& record);
bool EraseAlarm(uint32_t profile, uint32_t index);
bool GetCalcPid(uint32_t profile, uint32_t index, CalcPidRecord& record);
bool SetCalcPid(uint32_t profile, uint32_t index, const CalcPidRecord& record);
bool EraseCalcPid(uint32_t profile, uint32_t index);

// Empties every list and the item cache and zeroes the device information (the poster stays).
void ResetDeviceDataCache();
