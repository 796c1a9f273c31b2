/*
 * Simulates the display controller for tests. Each datagram is parsed into frames, and each frame
 * is recorded, checked for address and CRC, and matched against injected faults. A frame is then
 * either answered from a small replay cache or executed against in-memory state: boot mode,
 * pass-thru session, reflash buffer and user data items. The result is a list of timed byte chunks
 * to send back. All state sits behind mutex_: the public accessors lock it and return copies.
 * HandleFrame holds the lock while it calls MatchFault, Execute, HandleIoctl, Reboot, UsedBlocks
 * and Log, so those helpers never lock themselves and must only run under that lock.
 */
#include "tests/sim/sim_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orvane::sim {

namespace dev = orvane::device;
namespace C = dev::CommandCode;
namespace E = dev::ErrorResponseCode;
namespace I = dev::IoctlId;

// Each braced number in a page text is a PID number from DefaultPids. The display info IOCTL
// reports default_pages.size() as the page count, so these give 4, 6 and 3 pages.
std::vector<DisplayEntry> DefaultDisplays() {
    return {
        {dev::kDisplayHud,
         3,
         10,
         {"{13} MPH\n{12} RPM", "BST {1003}\nAFR {1005}", "OIL {1002}\nTFT {1000}", "{1006} MPG"}},
        {dev::kDisplayDic,
         4,
         20,
         {"Speed: {13} MPH\nEngine: {12} RPM\nCoolant: {5} F\nVolts: {66} V",
          "Oil Temp: {92} F\nOil Press: {1002} psi\nTrans Temp: {1000} F\nGear: {1001}",
          "Boost: {1003} psi\nMAP: {11} psi\nKnock: {1004} deg\nTiming: {14} deg",
          "Inst: {1006} MPG\nAvg: {1007} MPG\nTrip: {1008} mi\nFuel: {47} %",
          "STFT1 {6} LTFT1 {7}\nSTFT2 {8} LTFT2 {9}\nMAF: {16} g/s\nTPS: {17} %",
          "Ambient: {70} F\nIntake: {15} F\nBaro: {51} psi\nRun: {31} s"}},
        {dev::kDisplayRadio,
         2,
         16,
         {"Speed {13} MPH\nRPM {12}", "Oil Temp {92} F\nTrans {1000} F", "Avg {1007} MPG\nTrip {1008} mi"}},
    };
}

// Vector position is the index that the PID info IOCTL takes, and size() is the count the info
// IOCTL reports. That is 32 fixed entries plus the 8 added below, 40 in all.
std::vector<PidEntry> DefaultPids() {
    std::vector<PidEntry> pids = {
        {4, 1, "LOAD", "%", "Calculated Engine Load"},
        {5, 0, "ECT", "deg F", "Engine Coolant Temperature"},
        {6, 1, "STFT1", "%", "Short Term Fuel Trim Bank 1"},
        {7, 1, "LTFT1", "%", "Long Term Fuel Trim Bank 1"},
        {8, 1, "STFT2", "%", "Short Term Fuel Trim Bank 2"},
        {9, 1, "LTFT2", "%", "Long Term Fuel Trim Bank 2"},
        {10, 1, "FP", "psi", "Fuel Pressure"},
        {11, 1, "MAP", "psi", "Intake Manifold Absolute Pressure"},
        {12, 0, "RPM", "rpm", "Engine Speed"},
        {13, 0, "VSS", "mph", "Vehicle Speed"},
        {14, 1, "SPARK", "deg", "Ignition Timing Advance"},
        {15, 0, "IAT", "deg F", "Intake Air Temperature"},
        {16, 2, "MAF", "g/s", "Mass Air Flow Rate"},
        {17, 1, "TPS", "%", "Throttle Position"},
        {31, 0, "RUNTM", "s", "Run Time Since Engine Start"},
        {33, 0, "MIL_DIST", "mi", "Distance Traveled With MIL On"},
        {47, 1, "FUEL", "%", "Fuel Tank Level Input"},
        {51, 1, "BARO", "psi", "Barometric Pressure"},
        {66, 2, "VPWR", "V", "Control Module Voltage"},
        {70, 0, "AAT", "deg F", "Ambient Air Temperature"},
        {92, 0, "EOT", "deg F", "Engine Oil Temperature"},
        {94, 2, "FUEL_RATE", "gal/h", "Engine Fuel Rate"},
        {1000, 0, "TFT", "deg F", "Transmission Fluid Temperature"},
        {1001, 0, "GEAR", "", "Current Gear"},
        {1002, 0, "OILP", "psi", "Engine Oil Pressure"},
        {1003, 1, "BOOST", "psi", "Boost Pressure"},
        {1004, 1, "KR", "deg", "Knock Retard"},
        {1005, 2, "AFR", ":1", "Air/Fuel Ratio"},
        {1006, 1, "MPG", "mpg", "Instant Fuel Economy"},
        {1007, 1, "AVGMPG", "mpg", "Average Fuel Economy"},
        {1008, 1, "TRIP", "mi", "Trip Distance"},
        {1009, 0, "ODO", "mi", "Odometer"},
    };
    // The eight user calculation PIDs; the configuration utility shows its own names for them.
    for (std::uint32_t i = 0; i < 8; ++i)
        pids.push_back(
            {20000 + i, 2, "CALC" + std::to_string(i), "", "User Calculation PID " + std::to_string(i)});
    // The loop appends numbers 20000 to 20007 at indices 32 to 39.
    return pids;
}

// Follows the IOCTL data layout that HandleIoctl reads: channel u32 at bytes 0..3, IOCTL id u32 at
// bytes 4..7. Any other command, or data shorter than 8 bytes, yields 0.
std::uint32_t RequestRecord::IoctlId() const {
    if (command != C::PASS_THRU_IOCTL || data.size() < 8) return 0;
    return GetU32(&data[4]);
}

namespace {

// Uses the monotonic clock, so wall-clock changes never move the device's time.
std::uint64_t SteadyMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// These IOCTLs need a connected channel. PASS_THRU_CONNECT is never supported, so HandleIoctl
// answers every one of these with kInvalidChannelId before any other check.
bool IsChannelLevelIoctl(std::uint32_t id) {
    switch (id) {
        case I::kGetConfig:
        case I::kSetConfig:
        case I::kFiveBaudInit:
        case I::kFastInit:
        case I::kClearTxBuffer:
        case I::kClearRxBuffer:
        case I::kClearPeriodicMsgs:
        case I::kClearMsgFilters:
        case I::kClearFunctMsgLookupTable:
        case I::kAddToFunctMsgLookupTable:
        case I::kDeleteFromFunctMsgLookupTable:
        case I::kVkrGetJ1850Stats:
        case I::kVkrGetCanStats:
            return true;
        default:
            return false;
    }
}

// Whitelist for any mode other than the application. Every other command, including every
// PASS_THRU_* command, gets ERROR_INVALID_COMMAND there.
bool AllowedInBootLoader(std::uint16_t cmd) {
    switch (cmd) {
        case C::DISCOVER:
        case C::SYNCHRONIZE:
        case C::PING:
        case C::READ_DEVICE_INFO:
        case C::ENTER_BOOTLOADER_MODE:
        case C::EXIT_BOOTLOADER_MODE:
        case C::GET_BOOTLOADER_MODE:
        case C::BEGIN_FIRMWARE_REFLASH:
        case C::DOWNLOAD_FIRMWARE_FLASH_HEX:
        case C::END_FIRMWARE_REFLASH:
        case C::DEVICE_REBOOT:
            return true;
        default:
            return false;
    }
}

// Zero-padded uppercase hex at the given width; for example Hex(0x2A, 4) gives "002A".
std::string Hex(std::uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

} // namespace

// The default clock counts milliseconds since construction, so the first request's time_ms starts
// near 0.
DeviceModel::DeviceModel(DeviceConfig config) : config_(std::move(config)) {
    std::uint64_t start = SteadyMs();
    clock_ = [start] { return SteadyMs() - start; };
}

void DeviceModel::SetClock(std::function<std::uint64_t()> clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

std::uint64_t DeviceModel::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_();
}

void DeviceModel::SetLog(std::function<void(const std::string&)> log) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = std::move(log);
}

// Does not lock: every caller in this file already holds mutex_.
void DeviceModel::Log(const std::string& line) const {
    if (log_) log_(line);
}

// The per-rule seen counter starts at 0. Rules keep insertion order, which MatchFault uses to let
// earlier rules win.
void DeviceModel::AddFault(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back({fault, 0});
}

void DeviceModel::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

// The callback runs under the non-recursive mutex_, so it must not call any other locking method
// of this model or it deadlocks.
void DeviceModel::Configure(const std::function<void(DeviceConfig&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(config_);
}

DeviceConfig DeviceModel::Config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

void DeviceModel::SetSyncRevision(std::uint32_t revision) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.sync_revision = revision;
}

std::vector<RequestRecord> DeviceModel::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

std::size_t DeviceModel::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_.size();
}

std::size_t DeviceModel::CountRequests(std::uint16_t command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        record_.begin(), record_.end(), [&](const RequestRecord& r) { return r.command == command; }));
}

void DeviceModel::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.clear();
}

// Woken by the notify_all in HandleFrame's finish step. The count includes ignored and faulted
// frames, because each handled frame is recorded. Returns false if n is not reached within
// timeout_ms.
bool DeviceModel::WaitForRequests(std::size_t n, std::uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return record_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&] { return record_.size() >= n; });
}

std::map<std::uint16_t, Bytes> DeviceModel::Items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

void DeviceModel::SetItem(std::uint16_t id, const Bytes& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_[id] = data;
}

// Each item costs its size plus 8 bytes, rounded up to whole blocks, and a block_size of 0 counts
// as 1. With block_size 64: a 100-byte item takes (100+8+63)/64 = 2 blocks, and an empty item
// still takes 1.
std::uint32_t DeviceModel::BlocksFor(std::size_t size) const {
    std::uint32_t bs = std::max<std::uint32_t>(config_.block_size, 1);
    return static_cast<std::uint32_t>((size + 8 + bs - 1) / bs);
}

// No lock: callers hold mutex_.
std::uint32_t DeviceModel::UsedBlocks() const {
    std::uint32_t used = 0;
    for (const auto& kv : items_)
        used += BlocksFor(kv.second.size());
    return used;
}

// Uses the same arithmetic as the storage info IOCTL. The sum is taken in 64 bits, and free is
// clamped to 0 when used + reserved + bad reaches or exceeds total.
StorageStats DeviceModel::Storage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    StorageStats s;
    s.total = config_.total_blocks;
    s.used = UsedBlocks();
    s.reserved = config_.reserved_blocks;
    s.bad = config_.bad_blocks;
    std::uint64_t taken = std::uint64_t(s.used) + s.reserved + s.bad;
    s.free = taken >= s.total ? 0 : static_cast<std::uint32_t>(s.total - taken);
    s.items = static_cast<std::uint32_t>(items_.size());
    return s;
}

bool DeviceModel::SessionOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_open_;
}

std::uint8_t DeviceModel::BootMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boot_mode_;
}

// Goes through Reboot, so the session, replay cache and any unfinished reflash are lost. Then it
// clears the reboot silence so the device answers at once.
void DeviceModel::SetBootMode(std::uint8_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    Reboot(mode);
    silent_until_ = 0;
}

// Silence is a deadline on the model clock, not a flag. It ends by itself once the clock passes
// silent_until_.
bool DeviceModel::Silent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_() < silent_until_;
}

Bytes DeviceModel::FlashedImage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flashed_image_;
}

std::vector<std::size_t> DeviceModel::FlashedChunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flashed_chunks_;
}

std::uint32_t DeviceModel::ReflashCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reflash_count_;
}

std::string DeviceModel::LastErrorText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_error_;
}

// Every rule that matches this request advances its own seen counter, even when an earlier rule
// already won. Each rule therefore counts its matches independently. A rule with neither command
// nor ioctl_id set matches every request that gets this far.
const Fault* DeviceModel::MatchFault(const Packet& request) {
    const Fault* active = nullptr;
    for (auto& fs : faults_) {
        const Fault& f = fs.fault;
        if (f.command && *f.command != request.command) continue;
        if (f.ioctl_id) {
            if (request.command != C::PASS_THRU_IOCTL || request.data.size() < 8) continue;
            if (GetU32(&request.data[4]) != *f.ioctl_id) continue;
        }
        // n is the number of earlier matches. With skip 2 and times 1, matches 0 and 1 pass
        // through, match 2 is faulted, and match 3 onward pass again.
        std::uint32_t n = fs.seen++;
        // n - f.skip cannot wrap, because the n >= f.skip test runs first.
        bool in_window = n >= f.skip && (f.times == Fault::kForever || n - f.skip < f.times);
        // The first rule in the window wins, but the loop keeps going so later rules still count
        // this request.
        if (in_window && !active) active = &f;
    }
    return active;
}

// The caller holds mutex_. flashed_image_ and reflash_count_ survive a reboot; only the
// in-progress buffer is dropped.
void DeviceModel::Reboot(std::uint8_t mode) {
    // A reboot loses the session, the replay cache and an unfinished reflash.
    session_open_ = false;
    replay_cache_.clear();
    reflash_active_ = false;
    reflash_buffer_.clear();
    reflash_chunks_.clear();
    boot_mode_ = mode;
    // never_comes_back silences the device for good. Otherwise it stays mute for reboot_silence_ms
    // after now, and frames in that span are recorded as ignored.
    silent_until_ = config_.never_comes_back ? std::numeric_limits<std::uint64_t>::max()
                                             : clock_() + config_.reboot_silence_ms;
}

// The reply data is just the u32 status. last_error_ changes only when text is given, so a later
// success still leaves the previous text for GET_LAST_ERROR.
Packet DeviceModel::StatusReply(const Packet& request, std::uint32_t st, const std::string& error_text) {
    if (!error_text.empty()) last_error_ = error_text;
    Bytes d;
    PutU32(d, st);
    return MakeResponse(request, std::move(d));
}

// A fresh parser per datagram means a frame cut across two datagrams is never joined. Frames are
// handled in order and their outputs concatenated. Now() locks and unlocks before HandleFrame
// takes the lock again.
std::vector<Output> DeviceModel::HandleDatagram(const Bytes& bytes, Transport transport) {
    StreamParser parser;
    std::uint64_t now = Now();
    parser.Feed(bytes, now);
    std::vector<Output> out;
    Frame f;
    while (parser.Next(&f, now)) {
        auto o = HandleFrame(f, transport);
        out.insert(out.end(), o.begin(), o.end());
    }
    return out;
}

// Checks run in a fixed order: silence, address, CRC and length, size, faults, then replay or
// execution. Every path ends in finish, so each frame is recorded exactly once.
std::vector<Output> DeviceModel::HandleFrame(const Frame& frame, Transport transport) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Packet& req = frame.packet;
    RequestRecord rec;
    rec.time_ms = clock_();
    rec.transport = transport;
    rec.command = req.command;
    rec.sequence = req.sequence;
    rec.flags = req.flags;
    rec.source = req.source;
    rec.destination = req.destination;
    rec.data = req.data;
    rec.crc_ok = frame.crc_ok;

    // Logs, records and wakes waiters. rec is moved into record_, so finish must be the last use
    // of rec on each path.
    auto finish = [&](std::vector<Output> out) {
        Log(std::string(rec.ignored ? "ignored " : "request ") + CommandName(rec.command) + " seq 0x" +
            Hex(rec.sequence, 4) + " len " + std::to_string(rec.data.size()) +
            (rec.replayed ? " (replayed)" : "") +
            (rec.reply_command ? " -> 0x" + Hex(*rec.reply_command, 4) : std::string()));
        record_.push_back(std::move(rec));
        record_cv_.notify_all();
        return out;
    };

    // Silence is checked before the address, so even frames for other addresses count as ignored
    // during a reboot.
    if (rec.time_ms < silent_until_) {
        rec.ignored = true;
        return finish({});
    }
    const bool broadcast = req.destination == dev::kAddressBroadcast;
    if (req.destination != dev::kAddressDevice && !broadcast) {
        rec.ignored = true; // not for us
        return finish({});
    }
    // Errors go only to directed frames.
    if (!frame.crc_ok || frame.length_invalid) {
        if (broadcast) { // never answer a broadcast with an error
            rec.ignored = true;
            return finish({});
        }
        Packet err = MakeErrorResponse(req, E::ERROR_BAD_CRC);
        rec.reply_command = err.command;
        return finish({{0, EncodePacket(err)}});
    }
    if (frame.raw.size() > dev::kMaxPacketSize) {
        Packet err = MakeErrorResponse(req, E::ERROR_RECEIVE_BUFFER_OVERFLOW);
        rec.reply_command = err.command;
        return finish({{0, EncodePacket(err)}});
    }

    // Faults are matched only after the validity checks, so silent, misaddressed or corrupt frames
    // never advance a rule's counter.
    const Fault* fault = MatchFault(req);
    if (fault) rec.faulted = true;
    // drop_request skips execution entirely, so device state does not change.
    if (fault && fault->drop_request) {
        rec.ignored = true;
        return finish({});
    }

    Packet reply;
    // An injected error, status or canned reply replaces execution, in that precedence. Such
    // replies never enter the replay cache.
    std::uint32_t delay = fault ? fault->delay_ms : 0;
    if (fault && fault->error_code) {
        reply = MakeErrorResponse(req, *fault->error_code);
    } else if (fault && fault->status) {
        reply = StatusReply(req, *fault->status);
    } else if (fault && fault->reply_data) {
        reply = MakeResponse(req, *fault->reply_data);
    } else {
        // A retransmission with the same nonzero sequence and byte-identical raw frame gets the
        // stored reply without running again, so a repeated write or reflash chunk is not applied
        // twice. The same sequence with different bytes executes normally.
        const bool sequenced = req.sequence != 0;
        auto hit = std::find_if(replay_cache_.begin(), replay_cache_.end(), [&](const CachedReply& c) {
            return sequenced && c.sequence == req.sequence && c.request_raw == frame.raw;
        });
        if (hit != replay_cache_.end()) {
            reply = hit->reply;
            rec.replayed = true;
        } else {
            std::uint32_t extra = 0;
            bool rebooted = false;
            reply = Execute(req, &extra, &rebooted);
            delay += extra;
            // Execute already cleared the cache on a reboot or SYNCHRONIZE, so their replies are
            // not stored afterward.
            if (sequenced && !rebooted && req.command != C::SYNCHRONIZE) {
                replay_cache_.push_back({req.sequence, frame.raw, reply});
                // Only the 8 most recent replies are kept; the oldest goes first.
                while (replay_cache_.size() > 8)
                    replay_cache_.pop_front();
            }
        }
    }

    // These edits also apply to replayed and normally executed replies, and only to the reply
    // sent, not to the cached copy.
    if (fault) {
        if (fault->truncate_data && reply.data.size() > *fault->truncate_data)
            reply.data.resize(*fault->truncate_data);
        if (fault->flip_data_byte && *fault->flip_data_byte < reply.data.size())
            reply.data[*fault->flip_data_byte] ^= 0xFF;
        if (fault->reply_sequence) reply.sequence = *fault->reply_sequence;
    }
    rec.reply_command = reply.command;
    Bytes wire = EncodePacketUnchecked(reply);
    // Flips the last two bytes of the encoded frame.
    if (fault && fault->bad_crc) {
        wire[wire.size() - 1] ^= 0xFF;
        wire[wire.size() - 2] ^= 0xFF;
    }
    // Unlike drop_request, the command has already executed and changed state; only the answer is
    // withheld.
    if (fault && fault->drop_reply) {
        rec.ignored = true;
        return finish({});
    }

    // Bytes from junk_before always lead the first chunk, which waits `delay`. With split_at 5 on
    // a 20-byte frame, the first chunk holds the junk plus 5 bytes and the second holds 15 bytes
    // after split_gap_ms. A split of 0, or one at or past the frame length, sends a single chunk.
    std::vector<Output> out;
    Bytes first;
    if (fault) first = fault->junk_before;
    std::size_t split = fault ? fault->split_at : 0;
    if (split > 0 && split < wire.size()) {
        first.insert(first.end(), wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(split));
        out.push_back({delay, std::move(first)});
        out.push_back(
            {fault->split_gap_ms, Bytes(wire.begin() + static_cast<std::ptrdiff_t>(split), wire.end())});
    } else {
        first.insert(first.end(), wire.begin(), wire.end());
        out.push_back({delay, std::move(first)});
    }
    return finish(std::move(out));
}

// The caller holds mutex_. Time to add goes into *extra_delay_ms, and *rebooted is set when Reboot
// ran. The sequence check comes before the boot loader check, so an unsequenced command in the
// boot loader gets ERROR_INVALID_SEQUENCE_NUMBER.
Packet DeviceModel::Execute(const Packet& req, std::uint32_t* extra_delay_ms, bool* rebooted) {
    const Bytes& d = req.data;
    const bool in_boot_loader = boot_mode_ != dev::kBootLoaderModeApplication;

    // Out-of-band packets carry sequence number 0; everything else must not.
    if (req.sequence == 0 && req.command != C::DISCOVER && req.command != C::SYNCHRONIZE)
        return MakeErrorResponse(req, E::ERROR_INVALID_SEQUENCE_NUMBER);
    // Any mode other than the application counts as a boot loader here.
    if (in_boot_loader && !AllowedInBootLoader(req.command))
        return MakeErrorResponse(req, E::ERROR_INVALID_COMMAND);

    switch (req.command) {
        case C::DISCOVER: {
            // The broadcast carries only u32 1; a directed DISCOVER adds the target type. The
            // device answers whatever the target: the host judges the type itself.
            if (d.size() < 4 || GetU32(d.data()) != 1)
                return MakeErrorResponse(req, E::ERROR_INVALID_COMMAND_DATA);
            // Reply layout: three u32 values, then model, serial and product in 32-byte fixed
            // fields.
            Bytes r;
            PutU32(r, config_.discover_revision);
            PutU32(r, config_.comm_types);
            PutU32(r, config_.device_type);
            PutFixedText(r, config_.model, 32);
            PutFixedText(r, config_.serial, 32);
            PutFixedText(r, config_.product, 32);
            return MakeResponse(req, std::move(r));
        }
        case C::SYNCHRONIZE: {
            if (d.size() < 4 || GetU32(d.data()) != 1)
                return MakeErrorResponse(req, E::ERROR_INVALID_COMMAND_DATA);
            // Closes the session and empties the replay cache without rebooting, so the boot mode
            // is kept.
            session_open_ = false;
            replay_cache_.clear();
            Bytes r;
            PutU32(r, config_.sync_revision);
            return MakeResponse(req, std::move(r));
        }
        case C::PING:
            // Echoes the request data unchanged, including empty data.
            return MakeResponse(req, d);
        case C::READ_DEVICE_INFO: {
            if (d.size() < 4) return MakeErrorResponse(req, E::ERROR_INVALID_COMMAND_DATA);
            // The reply repeats the tag before its fields; an unknown tag gets
            // ERROR_DEVICE_INFO_INVALID.
            std::uint32_t tag = GetU32(d.data());
            Bytes r;
            PutU32(r, tag);
            if (tag == dev::kDeviceInfoTagFirmwareVersion) {
                PutText(r, config_.firmware_version);
            } else if (tag == dev::kProductInfoTag) {
                PutFixedText(r, config_.manufacturer, 64);
                PutFixedText(r, config_.product, 32);
                PutFixedText(r, config_.model, 32);
                PutFixedText(r, config_.serial, 32);
                PutFixedText(r, config_.hardware_id, 32);
                PutU32(r, config_.device_type);
            } else {
                return MakeErrorResponse(req, E::ERROR_DEVICE_INFO_INVALID);
            }
            return MakeResponse(req, std::move(r));
        }
        case C::ENTER_BOOTLOADER_MODE: {
            // Any first byte above kEnterMainBootLoader is rejected. kEnterMainBootLoader selects
            // the main loader; smaller values take any_boot_loader_mode from the config.
            if (d.size() < 1 || d[0] > dev::kEnterMainBootLoader)
                return MakeErrorResponse(req, E::ERROR_INVALID_COMMAND_DATA);
            std::uint8_t mode =
                d[0] == dev::kEnterMainBootLoader ? dev::kBootLoaderModeMain : config_.any_boot_loader_mode;
            // The stays_in_other_boot_loader swap sends main to secondary and any other mode to
            // main.
            if (config_.stays_in_other_boot_loader)
                mode = mode == dev::kBootLoaderModeMain ? dev::kBootLoaderModeSecondary
                                                        : dev::kBootLoaderModeMain;
            // This reply is still sent; the silence that Reboot sets only affects later frames.
            Reboot(mode);
            *rebooted = true;
            return MakeResponse(req, {});
        }
        case C::EXIT_BOOTLOADER_MODE:
            // In the application there is nothing to leave: acknowledged without a reboot.
            if (in_boot_loader) {
                Reboot(dev::kBootLoaderModeApplication);
                *rebooted = true;
            }
            return MakeResponse(req, {});
        case C::DEVICE_REBOOT:
            Reboot(dev::kBootLoaderModeApplication);
            *rebooted = true;
            return MakeResponse(req, {});
        case C::GET_BOOTLOADER_MODE: {
            // Boot mode byte, plus two version bytes in main or secondary mode. In the application
            // the reply is just the one byte.
            Bytes r{boot_mode_};
            if (boot_mode_ == dev::kBootLoaderModeMain) {
                r.push_back(config_.main_boot_loader_version[0]);
                r.push_back(config_.main_boot_loader_version[1]);
            } else if (boot_mode_ == dev::kBootLoaderModeSecondary) {
                r.push_back(config_.secondary_boot_loader_version[0]);
                r.push_back(config_.secondary_boot_loader_version[1]);
            }
            return MakeResponse(req, std::move(r));
        }
        case C::BEGIN_FIRMWARE_REFLASH:
            // Only allowed in a boot loader. A second BEGIN discards any chunks already received.
            if (!in_boot_loader) return MakeErrorResponse(req, E::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT);
            reflash_active_ = true;
            reflash_buffer_.clear();
            reflash_chunks_.clear();
            return MakeResponse(req, {});
        case C::DOWNLOAD_FIRMWARE_FLASH_HEX:
            if (!reflash_active_) return MakeErrorResponse(req, E::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT);
            if (d.empty() || d.size() > dev::kMaxFirmwareChunk)
                return MakeErrorResponse(req, E::ERROR_FIRMWARE_UPGRADE_INVALID_DATA);
            // Chunks are appended in arrival order, and each size is kept so tests can check how
            // the image was split.
            reflash_buffer_.insert(reflash_buffer_.end(), d.begin(), d.end());
            reflash_chunks_.push_back(d.size());
            return MakeResponse(req, {});
        case C::END_FIRMWARE_REFLASH:
            if (!reflash_active_) return MakeErrorResponse(req, E::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT);
            reflash_active_ = false;
            // Commits the buffer as the flashed image even if no chunk arrived, and counts the
            // reflash.
            flashed_image_ = std::move(reflash_buffer_);
            flashed_chunks_ = std::move(reflash_chunks_);
            reflash_buffer_.clear();
            reflash_chunks_.clear();
            ++reflash_count_;
            return MakeResponse(req, {});
        case C::PASS_THRU_OPEN:
            // A second open fails with kDeviceInUse and sets the last error text.
            if (session_open_) return StatusReply(req, status::kDeviceInUse, "Device is already open.");
            {
                session_open_ = true;
                Bytes r;
                // Reply: kNoError, then the device id that CLOSE and session-gated IOCTLs must
                // quote back.
                PutU32(r, status::kNoError);
                PutU32(r, config_.device_id);
                return MakeResponse(req, std::move(r));
            }
        case C::PASS_THRU_CLOSE: {
            if (d.size() < 4) return MakeErrorResponse(req, E::ERROR_INVALID_COMMAND_DATA);
            // Fails when no session is open or the quoted id differs from config_.device_id.
            if (!session_open_ || GetU32(d.data()) != config_.device_id)
                return StatusReply(req, status::kInvalidDeviceId, "Invalid device ID.");
            session_open_ = false;
            return StatusReply(req, status::kNoError);
        }
        case C::PASS_THRU_READ_VERSION: {
            Bytes r;
            PutU32(r, status::kNoError);
            PutText(r, config_.firmware_version);
            return MakeResponse(req, std::move(r));
        }
        case C::PASS_THRU_GET_LAST_ERROR: {
            Bytes r;
            PutU32(r, status::kNoError);
            // Reading the text does not clear it.
            PutText(r, last_error_);
            return MakeResponse(req, std::move(r));
        }
        case C::PASS_THRU_CONNECT:
        case C::PASS_THRU_DISCONNECT:
        case C::PASS_THRU_READ_MSGS:
        case C::PASS_THRU_WRITE_MSGS:
        case C::PASS_THRU_START_PERIODIC_MSG:
        case C::PASS_THRU_STOP_PERIODIC_MSG:
        case C::PASS_THRU_START_MSG_FILTER:
        case C::PASS_THRU_STOP_MSG_FILTER:
        case C::PASS_THRU_SET_PROGRAMMING_VOLTAGE:
            // The display controller drives no vehicle bus.
            return StatusReply(req, status::kNotSupported, "Not supported by this device.");
        case C::PASS_THRU_IOCTL:
            return HandleIoctl(req, extra_delay_ms);
        default:
            // WRITE_DEVICE_INFO is factory-only; anything else is unknown.
            return MakeErrorResponse(req, E::ERROR_INVALID_COMMAND);
    }
}

Packet DeviceModel::HandleIoctl(const Packet& req, std::uint32_t* extra_delay_ms) {
    const Bytes& d = req.data;
    // Layout: channel u32, IOCTL id u32, then IOCTL-specific input. The channel is only compared
    // with device_id when ioctl_requires_open is set.
    if (d.size() < 8) return MakeErrorResponse(req, E::ERROR_INVALID_COMMAND_DATA);
    const std::uint32_t channel = GetU32(&d[0]);
    const std::uint32_t ioctl = GetU32(&d[4]);
    const std::uint8_t* in = d.data() + 8;
    const std::size_t in_len = d.size() - 8;
    auto bad_data = [&] { return MakeErrorResponse(req, E::ERROR_INVALID_COMMAND_DATA); };

    if (IsChannelLevelIoctl(ioctl))
        return StatusReply(req, status::kInvalidChannelId, "Channel is not connected.");
    // Device-level means battery voltage, programming voltage or the vendor range. Vendor
    // channel-level ids such as the stats IOCTLs were already caught above.
    const bool device_level = ioctl == I::kReadVBatt || ioctl == I::kReadProgVoltage ||
                              (ioctl >= I::kVkrFirst && ioctl <= I::kVkrLast);
    if (!device_level) return StatusReply(req, status::kInvalidIoctlId, "Invalid IOCTL ID.");
    if (config_.ioctl_requires_open && (!session_open_ || channel != config_.device_id))
        return StatusReply(req, status::kInvalidDeviceId, "Invalid device ID.");

    Bytes r;
    // Each success reply starts with kNoError, followed by the IOCTL's fields.
    PutU32(r, status::kNoError);
    switch (ioctl) {
        case I::kReadVBatt:
            PutU32(r, config_.vbatt_mv);
            break;
        case I::kReadProgVoltage:
            PutU32(r, config_.prog_voltage_mv);
            break;
        case I::kVkrGetDeviceInfo:
            PutU32(r, config_.device_info_signature);
            PutU32(r, config_.api_revision);
            PutText(r, config_.manufacturer);
            PutText(r, config_.product);
            PutText(r, config_.model);
            PutText(r, config_.serial);
            PutText(r, config_.hardware_id);
            PutU32(r, config_.device_type);
            break;
        case I::kVkrGetUserDataStorageInfo: {
            // Reply order: total, free (clamped at 0), used, reserved, bad, item count.
            std::uint32_t used = UsedBlocks();
            std::uint64_t taken = std::uint64_t(used) + config_.reserved_blocks + config_.bad_blocks;
            PutU32(r, config_.total_blocks);
            PutU32(r, taken >= config_.total_blocks
                          ? 0
                          : static_cast<std::uint32_t>(config_.total_blocks - taken));
            PutU32(r, used);
            PutU32(r, config_.reserved_blocks);
            PutU32(r, config_.bad_blocks);
            PutU32(r, static_cast<std::uint32_t>(items_.size()));
            break;
        }
        case I::kVkrGetUserDataItemSize:
        case I::kVkrReadUserDataItem:
        case I::kVkrWriteUserDataItem:
        case I::kVkrEraseUserDataItem: {
            if (in_len < 4) return bad_data();
            std::uint32_t id = GetU32(in);
            // Zero and ids above 0xFFFF are rejected, so every accepted id fits the 16-bit map
            // key.
            if (id == 0 || id > 0xFFFF)
                return StatusReply(req, status::kInvalidIoctlValue, "Invalid data item identifier.");
            auto it = items_.find(static_cast<std::uint16_t>(id));
            if (ioctl == I::kVkrWriteUserDataItem) {
                if (in_len < 8) return bad_data();
                std::uint32_t size = GetU32(in + 4);
                // Checks run in order: size limit, then exact input length of 8 + size, then
                // capacity.
                if (size > dev::kMaxUserDataItemSize)
                    return StatusReply(req, status::kExceededLimit, "Data item is too large.");
                if (in_len != 8 + static_cast<std::size_t>(size)) return bad_data();
                // An existing item's blocks are subtracted first, so a rewrite is judged on the
                // net change. With total 10, reserved 1, bad 1 and one 8-block item, rewriting it
                // at the same size needs 0+8+1+1 = 10, which is not above 10, so it succeeds.
                std::uint32_t used = UsedBlocks() - (it != items_.end() ? BlocksFor(it->second.size()) : 0);
                std::uint64_t need =
                    std::uint64_t(used) + BlocksFor(size) + config_.reserved_blocks + config_.bad_blocks;
                if (need > config_.total_blocks)
                    return StatusReply(req, status::kBufferFull, "User data storage area is full.");
                items_[static_cast<std::uint16_t>(id)] = Bytes(in + 8, in + 8 + size);
                break;
            }
            if (ioctl == I::kVkrEraseUserDataItem) {
                // Erasing an item that is not there leaves the store as asked: success.
                if (it != items_.end()) items_.erase(it);
                break;
            }
            // Which status a missing item returns is set in the config.
            if (it == items_.end())
                return StatusReply(req, config_.absent_item_status,
                                   "Data item 0x" + Hex(id, 4) + " not found.");
            // GetUserDataItemSize replies with the size alone; ReadUserDataItem also appends the
            // bytes.
            PutU32(r, static_cast<std::uint32_t>(it->second.size()));
            if (ioctl == I::kVkrReadUserDataItem) r.insert(r.end(), it->second.begin(), it->second.end());
            break;
        }
        case I::kVkrGetOrvaneInfo:
            // Replies with the supported display bitmask and the number of configured PIDs.
            PutU32(r, config_.supported_displays);
            PutU32(r, static_cast<std::uint32_t>(config_.pids.size()));
            break;
        case I::kVkrGetOrvaneDisplayInfo: {
            if (in_len < 4) return bad_data();
            std::uint32_t bit = GetU32(in);
            auto disp = std::find_if(config_.displays.begin(), config_.displays.end(),
                                     [&](const DisplayEntry& e) { return e.bit == bit; });
            // The display must both appear in the table and have its bit set in
            // supported_displays. The bit is compared exactly, so a value with several bits set
            // finds no entry.
            if (disp == config_.displays.end() || !(config_.supported_displays & bit))
                return StatusReply(req, status::kInvalidIoctlValue, "Unsupported vehicle display.");
            PutU32(r, disp->bit);
            PutU32(r, static_cast<std::uint32_t>(disp->default_pages.size()));
            PutU32(r, disp->lines);
            PutU32(r, disp->characters_per_line);
            break;
        }
        case I::kVkrGetOrvanePidInfo: {
            if (in_len < 4) return bad_data();
            // The index is zero-based into config_.pids, not a PID number.
            std::uint32_t index = GetU32(in);
            if (index >= config_.pids.size())
                return StatusReply(req, status::kInvalidIoctlValue, "Invalid PID index.");
            const PidEntry& p = config_.pids[index];
            PutU32(r, index);
            PutU32(r, p.number);
            PutU32(r, p.precision);
            PutText(r, p.acronym);
            PutText(r, p.units);
            PutText(r, p.name);
            break;
        }
        case I::kVkrGetOrvaneDefaultPageDefinition: {
            if (in_len < 8) return bad_data();
            std::uint32_t bit = GetU32(in);
            std::uint32_t page = GetU32(in + 4);
            auto disp = std::find_if(config_.displays.begin(), config_.displays.end(),
                                     [&](const DisplayEntry& e) { return e.bit == bit; });
            if (disp == config_.displays.end() || !(config_.supported_displays & bit))
                return StatusReply(req, status::kInvalidIoctlValue, "Unsupported vehicle display.");
            // Pages are numbered from 1. A page within the limit but past the display's own list
            // returns empty text with kNoError.
            if (page < 1 || page > dev::kMaxDefaultPages)
                return StatusReply(req, status::kInvalidIoctlValue, "Invalid page number.");
            // Every display has eight page slots; those past its default pages are empty.
            PutU32(r, bit);
            PutU32(r, page);
            PutText(r, page <= disp->default_pages.size() ? disp->default_pages[page - 1] : std::string());
            break;
        }
        case I::kVkrReformatUserDataStorageArea:
            // Erases every item at once; reformat_ms is added to the reply delay, not the clock.
            items_.clear();
            *extra_delay_ms += config_.reformat_ms;
            break;
        default:
            // Vendor-range ids with no case here fall through to kInvalidIoctlId after the session
            // check.
            return StatusReply(req, status::kInvalidIoctlId, "Invalid IOCTL ID.");
    }
    return MakeResponse(req, std::move(r));
}

} // namespace orvane::sim
