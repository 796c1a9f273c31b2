// Firmware reflash: header checks, the worker's steps and the entry point's body.
#include "devicelink/vkrj2534_reflash.h"

#include <cstdarg>
#include <cstring>

#include "devicelink/vkrj2534_library.h"
#include "runtime/psystem.h"

namespace {

// The four bytes every firmware file must start with; the parser compares the header's first
// MagicSize bytes against them.
const uint8_t kFirmwareMagic[FirmwareFileHeader::MagicSize] = {'E', 'H', 'X', 'F'};

// Copies exactly TextSize bytes and writes the terminator one past them, so `to` must hold
// TextSize + 1 chars, as the header's text fields do; any NUL inside the copied bytes ends the
// text early.
void CopyHeaderText(const uint8_t* from, char* to) {
    std::memcpy(to, from, FirmwareFileHeader::TextSize);
    to[FirmwareFileHeader::TextSize] = '\0';
}

// Every line of the worker starts with its name and goes out between banner lines.
#define WORKER_PREFIX u"VKRJ2534_PerformFirmwareReflashWorker() "

// Runs one reflash against one device object: each step logs a banner line, and any failure ends
// the run with its text in the caller's result string.
class ReflashWorker {
public:
    // result must not be null: it is dereferenced here and kept as a reference.
    // VKRJ2534_PerformFirmwareReflashWorker supplies a local string when its own caller passes
    // none.
    ReflashWorker(VKRJ2534Class& device, PWideString* result, ReflashProgressCallback callback,
                  uintptr_t userData)
        : device_(device), result_(*result), callback_(callback), userData_(userData) {}

    bool Run(PFile* file);

private:
    // Logs the text and makes it the result.
    bool Fail(const PWChar* text) {
        // Also returns false, so each failing step can end with `return Fail(...)`.
        LogBannerMessage(device_, WORKER_PREFIX u"%s", text);
        result_ = text;
        return false;
    }
    // False when the caller asks to stop.
    bool Report(double fraction) { return !callback_ || callback_(fraction, userData_); }
    // The search runs with no device-type check (false, target 0). Sync and ping run only when the
    // previous step succeeded, and the first failure makes the whole open fail.
    bool OpenDevice() {
        return device_.FindDataPortWithDiscoverableDevice(false, 0) && device_.SynchronizeDevice() &&
               device_.InternalPingDevice();
    }
    bool ReopenInBootLoader(bool requireMain);
    bool SendImage(PFile* file, uint64_t imageLength, double* progress);

    // Borrowed for the whole run; the worker never creates or deletes the device object.
    VKRJ2534Class& device_;
    // Bound to the caller's string, so every Fail and the final "Success." are visible to the
    // caller as soon as they are written.
    PWideString& result_;
    ReflashProgressCallback callback_;
    uintptr_t userData_;
};

// The order matters: the header and size are checked before the device is touched; the device
// enters its boot loader, is found again there, then gets begin, the chunks, end and exit. Each
// step starts only if the one before it succeeded.
bool ReflashWorker::Run(PFile* file) {
    LogBannerMessage(device_, WORKER_PREFIX u"Enter.");
    // A callback that returns false at 0.0 stops the run before the file is read or the device is
    // opened.
    if (!Report(0.0)) return Fail(u"User cancelled.");

    FirmwareFileHeader header;
    uint64_t imageLength = 0;
    // On failure this has already logged and set result_, so the worker returns without calling
    // Fail again.
    if (!ReadFirmwareFileHeaderAndSize(device_, file, &header, &imageLength, &result_)) return false;
    // Taken from the header's type class, so a class-0x0002 file makes the device enter the main
    // boot loader and the reopen accept only that mode.
    const bool requireMain = header.RequiresMainBootLoader();

    // Clears the session before the first search; ReopenInBootLoader does the same before each
    // reopen attempt.
    device_.ResetSession();
    if (!OpenDevice()) return Fail(u"Failed to open device.");
    LogBannerMessage(device_, WORKER_PREFIX u"Opened device.");
    LogBannerMessage(device_, WORKER_PREFIX u"Entering boot loader...");
    // Only the request is sent here; the device then reboots, which is why the link has to be
    // found again in ReopenInBootLoader.
    if (!device_.EnterBootLoaderMode(requireMain ? EnterMainBootLoader : EnterAnyBootLoader))
        return Fail(u"Failed to enter device boot loader.");

    if (!ReopenInBootLoader(requireMain)) return false;

    LogBannerMessage(device_, WORKER_PREFIX u"Starting firmware reflash...");
    if (!device_.BeginFirmwareReflash()) return Fail(u"Failed to start firmware reflash.");
    LogBannerMessage(device_, WORKER_PREFIX u"Firmware reflash started.");

    // Written by SendImage after each chunk, so the log line after it shows how far the send got.
    double progress = 0.0;
    if (!SendImage(file, imageLength, &progress)) return false;

    LogBannerMessage(device_, WORKER_PREFIX u"Write all bytes of firmware hex data! [%.1f%% complete]",
                     progress * 100.0);
    LogBannerMessage(device_, WORKER_PREFIX u"Finalizing firmware reflash...");
    if (!device_.EndFirmwareReflash()) return Fail(u"Failed to finalize firmware reflash.");
    LogBannerMessage(device_, WORKER_PREFIX u"Firmware reflash ended.");

    LogBannerMessage(device_, WORKER_PREFIX u"Exiting boot loader...");
    if (!device_.ExitBootLoaderMode()) return Fail(u"Failed to exit device boot loader.");
    LogBannerMessage(device_, WORKER_PREFIX u"Exited boot loader.");

    // The last report comes after the device has left its boot loader, so a stop here changes only
    // the result text, not the flash.
    if (!Report(1.0)) return Fail(u"User cancelled.");
    LogBannerMessage(device_, WORKER_PREFIX u"Done.");
    // Overwrites any earlier text, so a successful run always reports exactly "Success.".
    result_ = u"Success.";
    return true;
}

// The device reboots into its boot loader: wait, then search for it again until it reports a
// suitable mode or the window closes.
bool ReflashWorker::ReopenInBootLoader(bool requireMain) {
    LogBannerMessage(device_, WORKER_PREFIX u"Closing and reopening device...");
    // Gives the device time to reboot before the first attempt, and the stopwatch starts only
    // after this wait, so the wait does not count against the reopen window.
    PSleep(ReflashRebootWaitMs);
    PStopwatch stopwatch;
    stopwatch.Start();
    bool opened = false;
    // A do-while, so at least one attempt runs. The window is checked only after each retry sleep,
    // so an attempt that starts just before the window closes still runs to its end.
    do {
        device_.ResetSession();
        LogBannerMessage(device_, WORKER_PREFIX u"Attempting to reopen device...");
        opened = OpenDevice();
        if (opened) {
            LogBannerMessage(device_, WORKER_PREFIX u"Re-opened device.");
            uint8_t mode = 0, major = 0, minor = 0;
            // A reply counts only when it names one of the two boot loader modes; an
            // application-mode reply, or no reply, leads to another attempt.
            if (device_.GetBootLoaderMode(&mode, &major, &minor) && IsBootLoaderMode(mode)) {
                LogBannerMessage(
                    device_,
                    WORKER_PREFIX u"Entered boot loader. BootLoaderMode = 0x%02x BootLoaderVersion = "
                                  u"v%u.%u",
                    mode, major, minor);
                // Example: with requireMain set, a device reporting 0x81 is logged as in a boot
                // loader but rejected, and the loop tries again after the retry sleep.
                if (!requireMain || mode == BootLoaderModeMain) {
                    LogBannerMessage(device_, WORKER_PREFIX u"Successfully entered boot loader!");
                    return true;
                }
                LogBannerMessage(device_, WORKER_PREFIX u"We require the main boot loader!");
            }
        }
        LogBannerMessage(device_,
                         WORKER_PREFIX u"Device open failure or incorrect boot loader mode. Trying again...");
        // Runs after a failed open too, so consecutive attempts are always at least a second
        // apart.
        PSleep(ReflashReopenRetryMs);
    } while (stopwatch.GetElapsedMs() < ReflashReopenWindowMs);

    // `opened` is from the last attempt only: it picks the boot loader text when that attempt
    // reached the device but saw the wrong mode.
    return Fail(opened ? u"Failed to enter device boot loader." : u"Failed to open device.");
}

// Chunks of at most 512 bytes, one in flight; the caller hears of the progress after each and may
// stop before the next.
bool ReflashWorker::SendImage(PFile* file, uint64_t imageLength, double* progress) {
    // Reused for every chunk; its size bounds `wanted`, and so every read into it.
    uint8_t chunk[FirmwareChunkSize];
    uint64_t remaining = imageLength;
    while (remaining != 0) {
        // Example: a 1300-byte image is sent as chunks of 512, 512 and 276 bytes, with progress
        // 0.394, 0.788 and 1.0 after each.
        const uint32_t wanted =
            remaining < FirmwareChunkSize ? static_cast<uint32_t>(remaining) : FirmwareChunkSize;
        uint32_t got = 0;
        const PErrorCode read = file->Read(chunk, wanted, got);
        // A read of zero bytes before the expected image length has been sent fails at once, so a
        // file shorter than its reported size cannot keep the loop running forever.
        if (read != PFileOk || got == 0 || got > wanted) return Fail(u"Failed to read firmware file data.");
        LogBannerMessage(device_, WORKER_PREFIX u"Writing %u bytes of firmware hex data... [%.1f%% complete]",
                         got, *progress * 100.0);
        if (!device_.DownloadFirmwareFlashHex(chunk, got)) return Fail(u"Failed to flash firmware data.");
        remaining -= got;
        *progress = static_cast<double>(imageLength - remaining) / static_cast<double>(imageLength);
        // The progress is reported only after the chunk is on the device; returning false stops
        // the send before the next chunk.
        if (!Report(*progress)) return Fail(u"User cancelled.");
    }
    return true;
}

} // namespace

// Every field is copied out before any check, which is what lets ReadFirmwareFileHeaderAndSize log
// what a rejected file claims. The magic and version checks come before the type class, so a file
// with a bad magic reports Invalid even if its type class is also bad.
FirmwareHeaderCheck ParseFirmwareFileHeader(const uint8_t* bytes, size_t size, FirmwareFileHeader* header) {
    // Only this case returns before anything is written into *header.
    if (!bytes || !header || size < FirmwareFileHeader::Size) return FirmwareHeaderTooShort;
    std::memcpy(header->Magic, bytes + FirmwareFileHeader::MagicOffset, FirmwareFileHeader::MagicSize);
    header->FormatVersion = bytes[FirmwareFileHeader::FormatVersionOffset];
    CopyHeaderText(bytes + FirmwareFileHeader::ModelNumberOffset, header->ModelNumber);
    // Little-endian at an odd offset: copied out byte-wise, never read through a cast pointer.
    uint8_t type[4];
    std::memcpy(type, bytes + FirmwareFileHeader::FirmwareTypeOffset, sizeof type);
    // Example: bytes 00 00 02 00 at offset 37 give 0x00020000, type class 0x0002, a file that
    // needs the main boot loader.
    header->FirmwareType = static_cast<uint32_t>(type[0]) | (static_cast<uint32_t>(type[1]) << 8) |
                           (static_cast<uint32_t>(type[2]) << 16) | (static_cast<uint32_t>(type[3]) << 24);
    CopyHeaderText(bytes + FirmwareFileHeader::VersionTextOffset, header->VersionText);

    if (std::memcmp(header->Magic, kFirmwareMagic, sizeof kFirmwareMagic) != 0 ||
        header->FormatVersion != FirmwareFileHeader::SupportedFormatVersion)
        return FirmwareHeaderInvalid;
    // Only type classes 0x0001 and 0x0002 are accepted; the low 16 bits of the type are logged but
    // never checked.
    const uint16_t typeClass = header->TypeClass();
    if (typeClass != FirmwareFileHeader::TypeClassFirmware &&
        typeClass != FirmwareFileHeader::TypeClassNeedsMainBootLoader)
        return FirmwareHeaderTypeInvalid;
    return FirmwareHeaderOk;
}

void LogBannerMessage(VKRJ2534Class& device, const PWChar* format, ...) {
    // Returns before the text is formatted, so when logging is off the banner line costs nothing
    // beyond this check.
    if (!device.IsLogEnabled() || !format) return;
    PWideString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    PWideString dashes;
    // Reserves the full 106-dash width before appending, so the loop does not grow the buffer one
    // character at a time.
    dashes.Reserve(BannerWidth);
    for (uint32_t i = 0; i < BannerWidth; ++i)
        dashes.Append(u'-');
    device.LogMessage(u"%s", dashes.GetBuffer());
    device.LogMessage(u"%s", text.GetBuffer());
    device.LogMessage(u"%s", dashes.GetBuffer());
}

// Reading the header moves the file position 128 bytes forward, which is where SendImage expects
// the image to start.
bool ReadFirmwareFileHeaderAndSize(VKRJ2534Class& device, PFile* file, FirmwareFileHeader* header,
                                   uint64_t* imageLength, PWideString* result) {
    // Does the same as ReflashWorker::Fail, so the checker and the reflash log the same line and
    // leave the same text for the same failure.
    auto fail = [&](const PWChar* text) {
        LogBannerMessage(device, WORKER_PREFIX u"%s", text);
        *result = text;
        return false;
    };
    uint8_t bytes[FirmwareFileHeader::Size];
    uint32_t got = 0;
    // A short read also fails here, so the parser always gets a full 128 bytes and never returns
    // TooShort.
    if (!file || file->Read(bytes, sizeof bytes, got) != PFileOk || got != sizeof bytes)
        return fail(u"Failed to read firmware file header.");
    const FirmwareHeaderCheck check = ParseFirmwareFileHeader(bytes, got, header);
    // Stops before any field is logged, so a file with a bad magic or format version has nothing
    // it claims written to the log.
    if (check == FirmwareHeaderInvalid) return fail(u"Firmware file is invalid or not supported.");

    LogBannerMessage(device, WORKER_PREFIX u"Model number is: %s",
                     PLatin1ToWideString(header->ModelNumber).GetBuffer());
    LogBannerMessage(device, WORKER_PREFIX u"Firmware type is 0x%08X.", header->FirmwareType);
    LogBannerMessage(device, WORKER_PREFIX u"Version number is: %s",
                     PLatin1ToWideString(header->VersionText).GetBuffer());
    if (header->RequiresMainBootLoader())
        LogBannerMessage(device, WORKER_PREFIX u"Firmware type requires main boot loader.");
    // A bad type class fails only after the fields are logged, so the log shows which type the
    // file claimed.
    if (check != FirmwareHeaderOk) return fail(u"Firmware type is invalid or not supported.");

    // The size is known before anything is sent, so a file that cannot be flashed whole never
    // leaves the device in its boot loader.
    int64_t size = 0;
    // A negative size is treated as a failed query.
    if (file->GetSize(size) != PFileOk || size < 0) return fail(u"Failed to get firmware file size.");
    // Example: a size of exactly 2^32 bytes is refused here, while 2^32 − 1 passes this check.
    if (static_cast<uint64_t>(size) >= FirmwareFileSizeLimit) return fail(u"Invalid firmware file size.");
    // Example: a 1428-byte file gives a 1300-byte image. A 128-byte file gives 0, and SendImage
    // then sends no chunks.
    if (size < static_cast<int64_t>(FirmwareFileHeader::Size))
        return fail(u"Failed to read firmware file data.");
    *imageLength = static_cast<uint64_t>(size) - FirmwareFileHeader::Size;
    return true;
}

bool VKRJ2534_PerformFirmwareReflashWorker(VKRJ2534Class& device, PFile* file, PWideString* result,
                                           ReflashProgressCallback callback, uintptr_t userData) {
    PWideString local;
    // `local` lives until Run returns, so the worker's result reference stays valid even when the
    // caller asked for no text.
    ReflashWorker worker(device, result ? result : &local, callback, userData);
    return worker.Run(file);
}

bool PerformFirmwareReflashOn(VKRJ2534Class& device, PFile* file, PWideString* strResultDescription,
                              ReflashProgressCallback callback, uintptr_t userData) {
    // Cleared first, so the last error after the call comes only from this reflash.
    device.ClearLastErrorDescription();
    device.LogMessage(u"********** ENTER VKRJ2534LIB - VKRJ2534_PerformFirmwareReflash()");
    PWideString description;
    const bool ok = VKRJ2534_PerformFirmwareReflashWorker(device, file, &description, callback, userData);
    device.LogMessage(u"********** EXIT VKRJ2534LIB - VKRJ2534_PerformFirmwareReflash() ReturnStatus = %s "
                      u"strResultDescription = %s",
                      ok ? u"TRUE" : u"FALSE", description.GetBuffer());
    // Copied once, after the EXIT line, from the worker's final text.
    if (strResultDescription) *strResultDescription = description;
    // Runs after every outcome, success, failure or cancel, so no session state from the reflash
    // survives the call.
    device.ResetSession();
    return ok;
}

// Because the lock is held the whole time, a progress callback that calls another library entry
// point would wait on the same lock.
bool VKRJ2534_PerformFirmwareReflash(PFile* pFirmwareFile, PWideString* strResultDescription,
                                     ReflashProgressCallback pProgressCallback, uintptr_t userData) {
    // Held for the whole reflash: other entry points wait, and the progress callback runs under it.
    VKRJ2534LibraryLockHolder hold;
    return PerformFirmwareReflashOn(*VKRJ2534GetLibraryObject(), pFirmwareFile, strResultDescription,
                                    pProgressCallback, userData);
}

// Checks the file only: no device command is sent, and the session is not reset.
bool CheckFirmwareFileOn(VKRJ2534Class& device, PFile* file, PWideString* strResultDescription) {
    device.ClearLastErrorDescription();
    device.LogMessage(u"********** ENTER VKRJ2534LIB - VKRJ2534_CheckFirmwareFile()");
    PWideString description;
    FirmwareFileHeader header;
    uint64_t imageLength = 0;
    int64_t start = 0;
    bool ok = false;
    // The start position is taken first so the file can be put back where it was.
    if (!file || file->Tell(start) != PFileOk) {
        description = u"Failed to read firmware file header.";
        LogBannerMessage(device, WORKER_PREFIX u"%s", description.GetBuffer());
    } else {
        // On success this leaves description empty, which the "Success." assignment below fills.
        ok = ReadFirmwareFileHeaderAndSize(device, file, &header, &imageLength, &description);
        // The reflash reads the header again from where it was.
        if (file->Seek(start, PFileSeekStart) != PFileOk && ok) {
            // A failed seek back overrides only a success; when the check itself failed, its own
            // text is kept.
            ok = false;
            description = u"Failed to read firmware file header.";
        }
    }
    if (ok) description = u"Success.";
    device.LogMessage(u"********** EXIT VKRJ2534LIB - VKRJ2534_CheckFirmwareFile() ReturnStatus = %s "
                      u"strResultDescription = %s",
                      ok ? u"TRUE" : u"FALSE", description.GetBuffer());
    if (strResultDescription) *strResultDescription = description;
    return ok;
}

// Holds the same library lock as the reflash, so a check never runs alongside one.
bool VKRJ2534_CheckFirmwareFile(PFile* pFirmwareFile, PWideString* strResultDescription) {
    VKRJ2534LibraryLockHolder hold;
    return CheckFirmwareFileOn(*VKRJ2534GetLibraryObject(), pFirmwareFile, strResultDescription);
}
