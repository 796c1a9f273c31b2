// The simulated Orvane display controller: answers command packets like the device does, keeps
// a record of every request and injects faults on demand. Thread-safe: an adapter thread feeds it
// frames while a test reads the record and turns the knobs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/sim_protocol.h"

namespace orvane::sim {

enum class Transport { Direct, Pipe, Pty, Tcp, Udp };

struct PidEntry {
    std::uint32_t number = 0;
    std::uint32_t precision = 0;
    std::string acronym;
    std::string units;
    std::string name;
};

struct DisplayEntry {
    std::uint32_t bit = 0; // 1 HUD, 2 DIC, 4 radio
    std::uint32_t lines = 0;
    std::uint32_t characters_per_line = 0;
    std::vector<std::string> default_pages; // page 1 first; DefaultPageCount is their number
};

std::vector<DisplayEntry> DefaultDisplays();
std::vector<PidEntry> DefaultPids();

struct DeviceConfig {
    // DISCOVER
    std::uint32_t discover_revision = 1;
    std::uint32_t comm_types = 0x0000001F; // bit 0 HID, 1 WinUSB, 2 serial, 3 UDP, 4 TCP (host only logs it)
    std::uint32_t device_type = device::kDeviceTypeDisplayController;
    std::string model = "ODC-300";
    std::string serial = "OV3-0012-4635";
    std::string product = "Orvane Display Controller";
    // SYNCHRONIZE
    std::uint32_t sync_revision = 1;
    // READ_DEVICE_INFO, PASS_THRU_READ_VERSION, VKR_IOCTL_GET_DEVICE_INFO
    std::string firmware_version = "2.1.7";
    std::string manufacturer = "Orvane Electronics";
    std::string hardware_id = "ODC-300 rev C";
    std::uint32_t device_info_signature = 0x4F52564E; // "ORVN"
    std::uint32_t api_revision = 1;
    // Pass-thru session
    std::uint32_t device_id = 0x00000A01;
    bool ioctl_requires_open = true; // device-level I/O controls need the open session's id
    std::uint32_t vbatt_mv = 12650;
    std::uint32_t prog_voltage_mv = 0;
    std::uint32_t absent_item_status = status::kFailed; // size/read of an item never stored
    // Tables
    std::uint32_t supported_displays = device::kDisplayHud | device::kDisplayDic | device::kDisplayRadio;
    std::vector<DisplayEntry> displays = DefaultDisplays();
    std::vector<PidEntry> pids = DefaultPids();
    // User data storage: an item takes ceil((size + 8) / block_size) blocks (8-byte item header).
    std::uint32_t block_size = 64;
    std::uint32_t total_blocks = 2048;
    std::uint32_t reserved_blocks = 8;
    std::uint32_t bad_blocks = 0;
    std::uint32_t reformat_ms = 0; // reply to the reformat comes this late
    // Boot loader
    std::uint32_t reboot_silence_ms = 500; // silent after ENTER/EXIT_BOOTLOADER_MODE and DEVICE_REBOOT
    std::uint8_t any_boot_loader_mode = device::kBootLoaderModeSecondary; // after ENTER with byte 0
    bool stays_in_other_boot_loader = false; // comes back in the boot loader not asked for
    bool never_comes_back = false;           // stays silent after a reboot
    std::uint8_t main_boot_loader_version[2] = {1, 4};
    std::uint8_t secondary_boot_loader_version[2] = {2, 1};
};

// A fault applied to requests that match. Matching requests are counted per fault: the first
// `skip` pass untouched, the next `times` get the fault. The first active fault wins. Only frames
// with a good CRC addressed to the device (or broadcast) are counted, retries included.
struct Fault {
    static constexpr std::uint32_t kForever = std::numeric_limits<std::uint32_t>::max();

    // Which requests.
    std::optional<std::uint16_t> command;  // any when empty
    std::optional<std::uint32_t> ioctl_id; // PASS_THRU_IOCTL only, when set
    std::uint32_t skip = 0;
    std::uint32_t times = kForever;

    // What happens. Replacements (error_code, status, reply_data) answer without executing.
    bool drop_request = false;                   // silent, request not executed
    bool drop_reply = false;                     // executed (and cached), reply not sent
    std::optional<std::uint16_t> error_code;     // error response instead of executing
    std::optional<std::uint32_t> status;         // status-only pass-thru reply instead of executing
    std::optional<Bytes> reply_data;             // this data instead of the real reply's
    std::optional<std::size_t> truncate_data;    // cut the reply data to this many bytes
    std::optional<std::size_t> flip_data_byte;   // invert this byte of the reply data (if present)
    std::optional<std::uint16_t> reply_sequence; // raw sequence field of the reply
    bool bad_crc = false;                        // reply with a wrong checksum
    Bytes junk_before;                           // sent right before the reply
    std::uint32_t delay_ms = 0;                  // reply this late
    std::size_t split_at = 0;                    // send the reply in two parts (0 = whole)
    std::uint32_t split_gap_ms = 0;

    static Fault Silence(std::uint16_t cmd) {
        Fault f;
        f.command = cmd;
        f.drop_request = true;
        return f;
    }
    static Fault SilenceNth(std::uint32_t n) { // n >= 1 counts every request from the next one
        Fault f;
        f.skip = n - 1;
        f.times = 1;
        f.drop_request = true;
        return f;
    }
    static Fault Error(std::uint16_t cmd, std::uint16_t code) {
        Fault f;
        f.command = cmd;
        f.error_code = code;
        return f;
    }
    static Fault IoctlStatus(std::uint32_t ioctl, std::uint32_t st) {
        Fault f;
        f.command = device::CommandCode::PASS_THRU_IOCTL;
        f.ioctl_id = ioctl;
        f.status = st;
        return f;
    }
    static Fault WrongPingEcho() {
        Fault f;
        f.command = device::CommandCode::PING;
        f.flip_data_byte = 0;
        return f;
    }
};

// One frame as the device received it.
struct RequestRecord {
    std::uint64_t time_ms = 0; // device clock
    Transport transport = Transport::Direct;
    std::uint16_t command = 0;
    std::uint16_t sequence = 0;
    std::uint16_t flags = 0;
    std::uint8_t source = 0;
    std::uint8_t destination = 0;
    Bytes data;
    bool crc_ok = true;
    bool ignored = false;  // not answered: rebooting, dropped by a fault, foreign address
    bool replayed = false; // answered from the replay cache, not executed again
    bool faulted = false;  // a fault rule applied
    std::optional<std::uint16_t> reply_command; // command field of the reply, when one was made

    // The IoctlID of a PASS_THRU_IOCTL request (0 otherwise).
    std::uint32_t IoctlId() const;
};

struct StorageStats {
    std::uint32_t total = 0, free = 0, used = 0, reserved = 0, bad = 0, items = 0;
};

// A piece of output: send `bytes` `delay_ms` after the previous piece (or after now).
struct Output {
    std::uint32_t delay_ms = 0;
    Bytes bytes;
};

class DeviceModel {
public:
    explicit DeviceModel(DeviceConfig config = DeviceConfig());

    // Handles one received frame; returns what to send back, in order (empty: stay silent).
    std::vector<Output> HandleFrame(const Frame& frame, Transport transport = Transport::Direct);
    // Parses and handles every complete frame in `bytes` with a private parser (a datagram).
    std::vector<Output> HandleDatagram(const Bytes& bytes, Transport transport);

    // Knobs.
    void AddFault(const Fault& fault);
    void ClearFaults();
    void Configure(const std::function<void(DeviceConfig&)>& change);
    DeviceConfig Config() const;
    void SetSyncRevision(std::uint32_t revision);

    // Record.
    std::vector<RequestRecord> Requests() const;
    std::size_t RequestCount() const;
    std::size_t CountRequests(std::uint16_t command) const;
    void ClearRequests();
    // Waits (real time) until at least n requests are recorded.
    bool WaitForRequests(std::size_t n, std::uint32_t timeout_ms) const;

    // Device state.
    std::map<std::uint16_t, Bytes> Items() const;
    void SetItem(std::uint16_t id, const Bytes& data); // bypasses the block accounting limits
    StorageStats Storage() const;
    bool SessionOpen() const;
    std::uint8_t BootMode() const; // 0x00 application, 0x01 main, 0x81 secondary boot loader
    // Puts the device in a mode at once, as an upgrade that stopped half way leaves it (no silence).
    void SetBootMode(std::uint8_t mode);
    bool Silent() const;        // rebooting
    Bytes FlashedImage() const; // image of the last completed reflash
    std::vector<std::size_t> FlashedChunks() const;
    std::uint32_t ReflashCount() const;
    std::string LastErrorText() const;

    // Device clock in ms (default: steady clock since construction). Tests may drive it by hand.
    void SetClock(std::function<std::uint64_t()> clock);
    std::uint64_t Now() const;
    // Optional log of every request and reply, one line each. Called with the model's lock held:
    // the callback must not call back into the model.
    void SetLog(std::function<void(const std::string&)> log);

private:
    struct CachedReply {
        std::uint16_t sequence;
        Bytes request_raw;
        Packet reply;
    };
    struct FaultState {
        Fault fault;
        std::uint32_t seen = 0;
    };

    const Fault* MatchFault(const Packet& request);
    Packet Execute(const Packet& request, std::uint32_t* extra_delay_ms, bool* rebooted);
    Packet HandleIoctl(const Packet& request, std::uint32_t* extra_delay_ms);
    Packet StatusReply(const Packet& request, std::uint32_t st, const std::string& error_text = {});
    void Reboot(std::uint8_t mode);
    std::uint32_t BlocksFor(std::size_t size) const;
    std::uint32_t UsedBlocks() const;
    void Log(const std::string& line) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable record_cv_;
    DeviceConfig config_;
    std::function<std::uint64_t()> clock_;
    std::function<void(const std::string&)> log_;
    std::vector<FaultState> faults_;
    std::vector<RequestRecord> record_;
    std::deque<CachedReply> replay_cache_;

    bool session_open_ = false;
    std::uint8_t boot_mode_ = device::kBootLoaderModeApplication;
    std::uint64_t silent_until_ = 0;
    std::string last_error_ = "No error.";
    std::map<std::uint16_t, Bytes> items_;
    bool reflash_active_ = false;
    Bytes reflash_buffer_;
    std::vector<std::size_t> reflash_chunks_;
    Bytes flashed_image_;
    std::vector<std::size_t> flashed_chunks_;
    std::uint32_t reflash_count_ = 0;
};

} // namespace orvane::sim
