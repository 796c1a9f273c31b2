/*
 * Keeps the process-wide copy of what the device reports (its info, displays, PIDs, default pages
 * and user data items) behind the worker lock, and sends each user data edit to the worker as a
 * posted task. An edit is posted first and cached only if the post is taken, and each taken post
 * raises a per-id count that FinishUserDataItemEdit lowers. ReplaceUserDataItems keeps the cached
 * entries for ids that still have a count, so a full read from the device cannot undo an edit
 * still queued. The alarm, calculation PID and page definition functions build an item id, encode
 * or decode the record, and go through the raw item functions.
 */
#include "app/core/device_cache.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "app/core/app_log.h"
#include "app/core/worker_lock.h"

// The records must keep the device link's layout: the worker hands them to it as they are.
static_assert(sizeof(UserDataItemRecord) == 1032, "UserDataItemRecord layout");
static_assert(sizeof(UserDataStorageInfo) == 280, "UserDataStorageInfo layout");
static_assert(sizeof(OrvaneInfo) == 264, "OrvaneInfo layout");
static_assert(sizeof(DisplayInfo) == 272, "DisplayInfo layout");
static_assert(sizeof(PidInfo) == 420, "PidInfo layout");
// ApplyCalcPidNames writes text into Acronym and Name, so their offsets are pinned as well as the
// size.
static_assert(offsetof(PidInfo, Acronym) == 12 && offsetof(PidInfo, Name) == 62, "PidInfo text fields");
static_assert(sizeof(DefaultPageDefinition) == 776, "DefaultPageDefinition layout");

// The worker's task arguments are the id as a 64-bit integer and, for a write only, the item bytes
// as text.
const PWChar* const WorkerTaskWriteUserDataItem = u"WorkerTask_WriteUserDataItem";
const PWChar* const WorkerTaskEraseUserDataItem = u"WorkerTask_EraseUserDataItem";

namespace {

struct DeviceDataCache {
    OrvaneInfo orvaneInfo{};
    std::vector<DisplayInfo> displays;
    std::vector<PidInfo> pids;
    std::vector<DefaultPageDefinition> defaultPages;
    // Lookups and updates take the first entry with an id, so a later duplicate added by
    // AppendUserDataItem stays hidden until an erase removes all of them.
    std::vector<UserDataItem> items; // insertion order; lookups take the first with an id
    // Writes and erases posted by the cache and not yet run, by id.
    std::map<UserDataItemId, uint32_t> queuedEdits;
    // At most one of poster and checkedPoster is set, since each setter clears the other;
    // posterContext goes to whichever is set.
    WorkerTaskPoster poster = nullptr;
    CheckedWorkerTaskPoster checkedPoster = nullptr;
    void* posterContext = nullptr;
};

// Callers hold WorkerLock. Never destroyed: the worker thread may still use it while the process
// ends.
DeviceDataCache& Cache() {
    static DeviceDataCache* const cache = new DeviceDataCache;
    return *cache;
}

// Holds the worker lock from construction to the end of the scope; every use of Cache in this file
// goes through one of these.
class WorkerLockHolder {
public:
    WorkerLockHolder() : guard_(GetWorkerLock()) {}
    DeviceDataCache& cache() { return Cache(); }

private:
    PLockGuard guard_;
};

// Called with the lock held: the main thread posts under it so the worker sees changes in order,
// and a read of all items that swaps its list in sees every edit still queued.
// False when the worker refused the task (logged); true when it took it or nobody is asked.
bool PostItemTask(DeviceDataCache& cache, const PWChar* taskName, UserDataItemId id,
                  const PArray<unsigned char>* bytes) {
    // With no poster set, an edit is cached but not counted, so a later ReplaceUserDataItems does
    // not keep it.
    if (!cache.poster && !cache.checkedPoster) return true;
    PVariantArray arguments;
    arguments.Append(PVariant(static_cast<int64_t>(id)));
    if (bytes) arguments.Append(PVariant(UserDataItemBytesToText(*bytes)));
    // The checked poster can refuse a task; the plain poster is taken to have accepted it.
    if (cache.checkedPoster) {
        if (!cache.checkedPoster(cache.posterContext, taskName, arguments)) {
            AppDebugLog(PWideString::FromFormat(
                u"%s user data item 0x%04x refused: the device worker is not running.",
                bytes ? u"Storing" : u"Erasing", static_cast<unsigned>(id)));
            return false;
        }
    } else {
        cache.poster(cache.posterContext, taskName, arguments);
    }
    // Counted only after the task is taken, because each count must be matched by one
    // FinishUserDataItemEdit; two quick writes to one id leave a count of 2.
    ++cache.queuedEdits[id];
    return true;
}

// Latin-1 text of a calculation PID into a UTF-8 field of a PID record: at most size - 1 bytes,
// never ending inside a character, then NULs.
void CopyLatin1AsUtf8(char* field, size_t size, const char* latin1, size_t latin1Width) {
    PNarrowString utf8;
    PLatin1ToUtf8(latin1, utf8, static_cast<int>(latin1Width));
    size_t n = utf8.GetLength();
    // The text is cut to size - 1 bytes and then stepped back off continuation bytes: with size 4,
    // "abé" becomes "ab\xC3\xA9", is cut to 3 bytes, and ends as "ab".
    if (n > size - 1) {
        n = size - 1;
        // Bytes of the form 10xxxxxx continue a character, so the loop stops at the start of the
        // character that did not fit.
        while (n > 0 && (static_cast<unsigned char>(utf8.GetBuffer()[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memset(field, 0, size);
    std::memcpy(field, utf8.GetBuffer(), n);
}

// The item's bytes, null for an empty item.
const unsigned char* ItemBytes(const UserDataItem& item) {
    // ElementAt(0) is reached only when the array has an element.
    return item.bytes.IsEmpty() ? nullptr : item.bytes.ElementAt(0);
}

// Used for ASCII text built by FromFormat, so no conversion is needed: it is cut to size - 1 bytes
// and padded with NULs.
void CopyAscii(char* field, size_t size, const PNarrowString& text) {
    std::memset(field, 0, size);
    const size_t n = text.GetLength() < size - 1 ? text.GetLength() : size - 1;
    std::memcpy(field, text.GetBuffer(), n);
}

} // namespace

void SetWorkerTaskPoster(WorkerTaskPoster poster, void* context) {
    WorkerLockHolder locked;
    locked.cache().poster = poster;
    locked.cache().checkedPoster = nullptr;
    locked.cache().posterContext = context;
}

void SetCheckedWorkerTaskPoster(CheckedWorkerTaskPoster poster, void* context) {
    WorkerLockHolder locked;
    locked.cache().poster = nullptr;
    locked.cache().checkedPoster = poster;
    locked.cache().posterContext = context;
}

// ---- Raw items -----------------------------------------------------------------------------------

bool GetUserDataItem(UserDataItemId id, UserDataItem& item) {
    WorkerLockHolder locked;
    // The first match wins, matching the entry that SetUserDataItem updates.
    for (const UserDataItem& entry : locked.cache().items) {
        if (entry.id == id) {
            item = entry;
            return true;
        }
    }
    return false;
}

bool SetUserDataItem(const UserDataItem& item) {
    WorkerLockHolder locked;
    DeviceDataCache& cache = locked.cache();
    // Posted first: an edit the worker will never write must not show as stored.
    if (!PostItemTask(cache, WorkerTaskWriteUserDataItem, item.id, &item.bytes)) return false;
    // Only the first entry with the id is updated; an id not yet cached is appended.
    bool replaced = false;
    for (UserDataItem& entry : cache.items) {
        if (entry.id == item.id) {
            entry.bytes = item.bytes;
            replaced = true;
            break;
        }
    }
    if (!replaced) cache.items.push_back(item);
    return true;
}

bool EraseUserDataItem(UserDataItemId id) {
    WorkerLockHolder locked;
    DeviceDataCache& cache = locked.cache();
    // Entries appended without a lookup can share an id; all go, or an older copy would show again
    // after the erase.
    bool cached = false;
    for (const UserDataItem& entry : cache.items)
        cached = cached || entry.id == id;
    // With no cached entry, no task is posted and the erase counts as done.
    if (!cached) return true;
    if (!PostItemTask(cache, WorkerTaskEraseUserDataItem, id, nullptr)) return false;
    // Walking backward means erasing an entry never moves one that has not been visited yet.
    for (size_t i = cache.items.size(); i-- > 0;) {
        if (cache.items[i].id == id) cache.items.erase(cache.items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return true;
}

uint32_t GetUserDataItemCount() {
    WorkerLockHolder locked;
    return static_cast<uint32_t>(locked.cache().items.size());
}

void ClearUserDataItemCache() {
    WorkerLockHolder locked;
    // queuedEdits is left alone, so edits still in flight stay protected from the next full read.
    locked.cache().items.clear();
}

void AppendUserDataItem(UserDataItemId id, const unsigned char* bytes, uint32_t size) {
    UserDataItem item;
    item.id = id;
    // A null bytes pointer gives an item with no bytes.
    if (bytes) item.SetBytes(bytes, size);
    WorkerLockHolder locked;
    locked.cache().items.push_back(std::move(item));
}

void ReplaceUserDataItems(const UserDataItem* items, uint32_t count) {
    WorkerLockHolder locked;
    DeviceDataCache& cache = locked.cache();
    std::vector<UserDataItem> replaced;
    // Incoming items whose id has a queued edit are dropped: an erased id cannot return, and a
    // stale copy of a rewritten one cannot replace the edit.
    for (uint32_t i = 0; i < count; ++i)
        if (!cache.queuedEdits.count(items[i].id)) replaced.push_back(items[i]);
    // Cached entries for those ids are moved after the incoming ones: incoming {A, B} with an edit
    // queued for B, and B' cached, becomes {A, B'}.
    for (UserDataItem& entry : cache.items)
        if (cache.queuedEdits.count(entry.id)) replaced.push_back(std::move(entry));
    cache.items.swap(replaced);
}

void FinishUserDataItemEdit(UserDataItemId id) {
    WorkerLockHolder locked;
    std::map<UserDataItemId, uint32_t>& edits = locked.cache().queuedEdits;
    auto it = edits.find(id);
    // A write posted by someone other than the cache has no count here.
    if (it != edits.end() && --it->second == 0) edits.erase(it);
}

void ForgetUserDataItemEdits() {
    WorkerLockHolder locked;
    // After this, the next ReplaceUserDataItems takes every id from the incoming list.
    locked.cache().queuedEdits.clear();
}

// ---- Device information --------------------------------------------------------------------------

OrvaneInfo GetOrvaneInfo() {
    WorkerLockHolder locked;
    return locked.cache().orvaneInfo;
}

void SetOrvaneInfo(const OrvaneInfo& info) {
    WorkerLockHolder locked;
    locked.cache().orvaneInfo = info;
}

bool HasDisplay(uint32_t displayBit) {
    WorkerLockHolder locked;
    // Zeroed device info, as before it arrives or after a reset, reports no display.
    return (locked.cache().orvaneInfo.SupportedVehicleDisplays & displayBit) != 0;
}

DisplayInfo GetDisplayInfo(uint32_t displayBit) {
    WorkerLockHolder locked;
    for (const DisplayInfo& info : locked.cache().displays) {
        if (info.VehicleDisplay == displayBit) return info;
    }
    // When no entry matches, a zeroed DisplayInfo comes back with VehicleDisplay 0.
    DisplayInfo none;
    std::memset(&none, 0, sizeof none);
    return none;
}

void ClearDisplayInfoList() {
    WorkerLockHolder locked;
    locked.cache().displays.clear();
}

void AppendDisplayInfo(const DisplayInfo& info) {
    WorkerLockHolder locked;
    locked.cache().displays.push_back(info);
}

uint32_t GetPidInfoCount() {
    WorkerLockHolder locked;
    return static_cast<uint32_t>(locked.cache().pids.size());
}

bool GetPidInfoByIndex(uint32_t position, PidInfo& info) {
    WorkerLockHolder locked;
    const std::vector<PidInfo>& pids = locked.cache().pids;
    if (position >= pids.size()) return false;
    info = pids[position];
    return true;
}

bool GetPidInfoByNumber(uint32_t pidNumber, PidInfo& info) {
    WorkerLockHolder locked;
    for (const PidInfo& entry : locked.cache().pids) {
        if (entry.PidNumber == pidNumber) {
            info = entry;
            return true;
        }
    }
    return false;
}

void ClearPidInfoList() {
    WorkerLockHolder locked;
    locked.cache().pids.clear();
}

void AppendPidInfo(const PidInfo& info) {
    WorkerLockHolder locked;
    locked.cache().pids.push_back(info);
}

void ApplyCalcPidNames(uint32_t profile, PidInfo& info) {
    // Only PID numbers in [CalcPidNumberFirst, CalcPidNumberFirst + CalcPidCount) are calculation
    // PIDs; any other info is left as it is.
    if (info.PidNumber < CalcPidNumberFirst || info.PidNumber >= CalcPidNumberFirst + CalcPidCount) return;
    const uint32_t index = info.PidNumber - CalcPidNumberFirst;
    CalcPidRecord record;
    // GetCalcPid takes the worker lock itself; this function holds none while it writes into the
    // caller's info.
    if (GetCalcPid(profile, index, record)) {
        info.DefaultPrecision = record.default_precision;
        CopyLatin1AsUtf8(info.Acronym, sizeof info.Acronym, record.acronym, sizeof record.acronym);
        CopyLatin1AsUtf8(info.Units, sizeof info.Units, record.units, sizeof record.units);
        CopyLatin1AsUtf8(info.Name, sizeof info.Name, record.name, sizeof record.name);
    } else {
        // With no readable record, the names come from the index: index 3 gives "CALC3" and "User
        // Calculation PID 3", with empty units and precision 0.
        info.DefaultPrecision = 0;
        CopyAscii(info.Acronym, sizeof info.Acronym, PNarrowString::FromFormat("CALC%u", index));
        std::memset(info.Units, 0, sizeof info.Units);
        CopyAscii(info.Name, sizeof info.Name, PNarrowString::FromFormat("User Calculation PID %u", index));
    }
}

void ClearDefaultPageDefinitionList() {
    WorkerLockHolder locked;
    locked.cache().defaultPages.clear();
}

void AppendDefaultPageDefinition(const DefaultPageDefinition& definition) {
    WorkerLockHolder locked;
    locked.cache().defaultPages.push_back(definition);
}

// ---- Page definitions, alarms and calculation PIDs -----------------------------------------------

PWideString GetPageDefinition(uint32_t profile, uint32_t displayBit, uint32_t page) {
    const UserDataItemId id =
        MakePageDefinitionItemId(profile, UserDataItemTypePageDefinition, displayBit, page);
    // Held across the item lookup and the default page scan so that both see the same cache.
    WorkerLockHolder locked;
    UserDataItem item;
    // A stored item takes precedence over the device's default page.
    if (GetUserDataItem(id, item)) return DecodePageDefinitionItem(ItemBytes(item), item.bytes.GetCount());
    for (const DefaultPageDefinition& definition : locked.cache().defaultPages) {
        if (definition.VehicleDisplay == displayBit && definition.PageNumber == page) {
            PWideString text;
            // strnlen bounds the read so a full field with no NUL ends at the field; invalid UTF-8
            // is replaced instead of being rejected.
            PUtf8ToWideReplacing(
                definition.PageDefinition, text,
                static_cast<int>(strnlen(definition.PageDefinition, sizeof definition.PageDefinition)));
            return text;
        }
    }
    // Neither a stored item nor a default page gives an empty text.
    return PWideString();
}

bool SetPageDefinition(uint32_t profile, uint32_t displayBit, uint32_t page, const PWideString& text) {
    UserDataItem item;
    item.id = MakePageDefinitionItemId(profile, UserDataItemTypePageDefinition, displayBit, page);
    // An id of 0 is refused without posting or caching anything.
    if (item.id == 0) return false;
    EncodePageDefinitionItem(text, item.bytes);
    return SetUserDataItem(item);
}

bool ErasePageDefinition(uint32_t profile, uint32_t displayBit, uint32_t page) {
    const UserDataItemId id =
        MakePageDefinitionItemId(profile, UserDataItemTypePageDefinition, displayBit, page);
    if (id == 0) return false;
    return EraseUserDataItem(id);
}

bool GetAlarm(uint32_t profile, uint32_t index, AlarmRecord& record) {
    // Zeroed first, so the record is all zeros whenever false is returned.
    std::memset(&record, 0, sizeof record);
    UserDataItem item;
    if (!GetUserDataItem(MakeUserDataItemId(profile, UserDataItemTypeAlarm, index), item)) return false;
    // An empty item passes a null pointer with a count of 0.
    return DecodeAlarmItem(ItemBytes(item), item.bytes.GetCount(), record);
}

bool SetAlarm(uint32_t profile, uint32_t index, const AlarmRecord& record) {
    UserDataItem item;
    item.id = MakeUserDataItemId(profile, UserDataItemTypeAlarm, index);
    if (item.id == 0) return false;
    EncodeAlarmItem(record, item.bytes);
    return SetUserDataItem(item);
}

bool EraseAlarm(uint32_t profile, uint32_t index) {
    const UserDataItemId id = MakeUserDataItemId(profile, UserDataItemTypeAlarm, index);
    if (id == 0) return false;
    return EraseUserDataItem(id);
}

bool GetCalcPid(uint32_t profile, uint32_t index, CalcPidRecord& record) {
    std::memset(&record, 0, sizeof record);
    UserDataItem item;
    if (!GetUserDataItem(MakeUserDataItemId(profile, UserDataItemTypeCalcPid, index), item)) return false;
    return DecodeCalcPidItem(ItemBytes(item), item.bytes.GetCount(), record);
}

bool SetCalcPid(uint32_t profile, uint32_t index, const CalcPidRecord& record) {
    UserDataItem item;
    item.id = MakeUserDataItemId(profile, UserDataItemTypeCalcPid, index);
    if (item.id == 0) return false;
    EncodeCalcPidItem(record, item.bytes);
    return SetUserDataItem(item);
}

bool EraseCalcPid(uint32_t profile, uint32_t index) {
    const UserDataItemId id = MakeUserDataItemId(profile, UserDataItemTypeCalcPid, index);
    if (id == 0) return false;
    return EraseUserDataItem(id);
}

void ResetDeviceDataCache() {
    // The poster settings are kept; everything the device reported and every queued-edit count are
    // cleared.
    WorkerLockHolder locked;
    DeviceDataCache& cache = locked.cache();
    std::memset(&cache.orvaneInfo, 0, sizeof cache.orvaneInfo);
    cache.displays.clear();
    cache.pids.clear();
    cache.defaultPages.clear();
    cache.items.clear();
    cache.queuedEdits.clear();
}
