// Firmware reflash: header checks, the boot loader commands and the whole reflash against the
// simulated device, in virtual time through in-process ports and once over a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/pdataport_rs232.h"
#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_library.h"
#include "devicelink/vkrj2534_reflash.h"
#include "devicelink/vkrj2534_search.h"
#include "runtime/pfile.h"
#include "runtime/psystem.h"
#include "tests/devicelink/sim_data_port.h"
#include "tests/sim/sim_adapters.h"
#include "tests/sim/sim_device.h"

namespace dev = orvane::device;
namespace sim = orvane::sim;
namespace C = orvane::device::CommandCode;
using orvane::test::LogCapture;
using orvane::test::SimDataPort;

namespace {

const uint32_t kTypePlain = 0x00010005;     // any boot loader
const uint32_t kTypeNeedsMain = 0x00020005; // the main boot loader only

// Builds the fixed-size header: magic "EHXF" at 0, format version at 4, a 32-byte model field at
// 5, the type little-endian at 37..40 and a 32-byte version field at 41. Texts longer than 32
// bytes are cut, and shorter ones keep the zero padding, so a full field has no terminator in the
// file.
sim::Bytes Header(uint32_t type, const char* model = "ODC-300", const char* version = "2.2.0") {
    sim::Bytes h(FirmwareFileHeader::Size, 0);
    std::memcpy(h.data(), "EHXF", 4);
    h[4] = 1;
    std::memcpy(h.data() + 5, model, std::min<size_t>(32, std::strlen(model)));
    // The type is stored low byte first; 0x00010005 lands as 05 00 01 00. The big-endian case in
    // BadFiles depends on this order.
    h[37] = static_cast<uint8_t>(type);
    h[38] = static_cast<uint8_t>(type >> 8);
    h[39] = static_cast<uint8_t>(type >> 16);
    h[40] = static_cast<uint8_t>(type >> 24);
    std::memcpy(h.data() + 41, version, std::min<size_t>(32, std::strlen(version)));
    // Bytes 73 up to the end are filled with a non-zero pattern, so a parser that wrongly reads
    // past the version field gets garbage and not zeros.
    for (size_t i = 73; i < h.size(); ++i)
        h[i] = static_cast<uint8_t>(0xC0 + i); // the rest is not read
    return h;
}

sim::Bytes Image(size_t size) {
    sim::Bytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 8));
    return image;
}

// Whole firmware file: the header followed by imageSize image bytes. FlashedImage comparisons
// later skip the first 128 bytes to get back to the image.
sim::Bytes Firmware(uint32_t type, size_t imageSize) {
    sim::Bytes f = Header(type);
    sim::Bytes image = Image(imageSize);
    f.insert(f.end(), image.begin(), image.end());
    return f;
}

// A memory file holding the bytes, positioned at its start; it may misreport its size.
class TestFile : public PFile {
public:
    // The buffer is opened and filled in the constructor and left at offset 0, so the code under
    // test reads from the start and never needs to call Open.
    explicit TestFile(const sim::Bytes& bytes) {
        buffer_.Open(PWideString(), PFileAccessRead | PFileAccessWrite, PFileCreateAlways);
        uint32_t written = 0;
        if (!bytes.empty()) buffer_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written);
        buffer_.Seek(0, PFileSeekStart);
    }
    // Set to an error to make GetSize fail with it; this is how the "size unknown" case is
    // produced.
    PErrorCode sizeResult = PFileOk;
    // A value of 0 or more is returned by GetSize in place of the real byte count. Reads still see
    // the real bytes, which lets a test report a size that disagrees with the data.
    int64_t reportedSize = -1; // -1: the real size

    PErrorCode Open(const PWideString&, PFileAccess, PFileDisposition) override {
        // The file counts as already open, so any attempt by the reflash code to reopen it fails.
        return PFileErrAlreadyOpen;
    }
    PErrorCode Close() override { return buffer_.Close(); }
    PErrorCode Read(void* b, uint32_t n, uint32_t& got) override { return buffer_.Read(b, n, got); }
    PErrorCode Write(const void* b, uint32_t n, uint32_t& put) override { return buffer_.Write(b, n, put); }
    PErrorCode Seek(int64_t offset, int origin) override { return buffer_.Seek(offset, origin); }
    PErrorCode Tell(int64_t& position) override { return buffer_.Tell(position); }
    PErrorCode GetSize(int64_t& size) override {
        if (sizeResult != PFileOk) return sizeResult;
        if (reportedSize >= 0) {
            size = reportedSize;
            return PFileOk;
        }
        return buffer_.GetSize(size);
    }
    PErrorCode SetSize(int64_t size) override { return buffer_.SetSize(size); }
    bool IsEof() override { return buffer_.IsEof(); }
    bool IsOpen() const override { return buffer_.IsOpen(); }
    // Writes land directly in the memory buffer, so there is nothing to flush.
    PErrorCode Flush() override { return PFileOk; }

private:
    PFileMemoryBuffer buffer_;
};

// Records every progress report; answers false at the report numbered cancelAt (from 1).
struct Progress {
    std::vector<double> calls;
    size_t cancelAt = 0;
    // Used as the C-style progress callback; self is the Progress object passed through as
    // uintptr_t. Because the report is counted before the compare, a cancelAt of 0 never matches
    // and the reflash is never cancelled.
    static bool Callback(double fraction, uintptr_t self) {
        Progress* p = reinterpret_cast<Progress*>(self);
        p->calls.push_back(fraction);
        return p->calls.size() != p->cancelAt;
    }
};

// Prefix of every worker log line; Logged() prepends it, so tests pass only the text after it.
const std::u16string kWorker = u"VKRJ2534_PerformFirmwareReflashWorker() ";

// The search tries only the named serial port: no broadcast, no USB.
void SearchOnlySerialPort(const PWChar* name) {
    // Each transport except serial is switched off and serial port enumeration is disabled. The
    // search then tries exactly the one port name appended below.
    VKRJ2534SearchConfig config;
    config.UseUdp = false;
    config.UseWinUsb = false;
    config.UseUsbHid = false;
    config.UseSerial = true;
    config.EnumerateSerialPorts = false;
    config.SerialPorts.Append(PWideString(name));
    VKRJ2534SetSearchConfig(&config);
}

// A device object whose searches find the simulated device behind an in-process port, in virtual
// time.
class ReflashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The virtual clock is installed first, so every wait the reflash makes, such as reboot
        // waits, reopen windows and response time-outs, advances virtual time and not real time.
        clock_.Install();
        model_ = std::make_shared<sim::DeviceModel>();
        // From here on, every data port the library creates goes through CreatePort, which serves
        // the simulated device.
        SetDataPortCreateHook(&ReflashTest::CreatePort, this);
        SearchOnlySerialPort(u"SIM0");
        // The device object's log lines go into log_, which Logged, Count and lines.back()
        // inspect.
        device_.SetLogSink(&LogCapture::Sink, log_.UserData(), false);
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp, so the clock is uninstalled only after the
        // session and port hook are gone.
        device_.ResetSession();
        SetDataPortCreateHook(nullptr, nullptr);
        VKRJ2534SetSearchConfig(nullptr);
        clock_.Uninstall();
    }

    // Any identifier other than SIM0 yields no port. Each port created reads model_ at that
    // moment, so a test that swaps in a fresh model gets it on the next search. portsCreated_
    // tells whether a search reached the port at all.
    static PDataPort* CreatePort(void* self, const PWChar* identifier, uint32_t) {
        ReflashTest* t = static_cast<ReflashTest*>(self);
        if (PStrCmp(identifier, u"SIM0") != 0) return nullptr;
        ++t->portsCreated_;
        return new SimDataPort(t->model_);
    }

    // A null Progress passes a null callback, so the reflash runs without reports.
    bool Reflash(PFile* file, Progress* progress = nullptr) {
        return PerformFirmwareReflashOn(device_, file, &result_, progress ? &Progress::Callback : nullptr,
                                        reinterpret_cast<uintptr_t>(progress));
    }
    bool Reflash(const sim::Bytes& bytes, Progress* progress = nullptr) {
        // The TestFile lives on this stack frame for the whole reflash call.
        TestFile file(bytes);
        return Reflash(&file, progress);
    }
    // Command codes of every request the current model received, in arrival order.
    std::vector<uint16_t> Commands() const {
        std::vector<uint16_t> c;
        for (const sim::RequestRecord& r : model_->Requests())
            c.push_back(r.command);
        return c;
    }
    // The request data of every request with this command.
    std::vector<sim::Bytes> DataOf(uint16_t command) const {
        std::vector<sim::Bytes> d;
        for (const sim::RequestRecord& r : model_->Requests())
            if (r.command == command) d.push_back(r.data);
        return d;
    }
    // True if the worker logged exactly this text at least once.
    bool Logged(const std::u16string& workerText) const { return log_.Count(kWorker + workerText) > 0; }
    // State expected after every reflash, whether it succeeded or failed: no data port, empty
    // last-error text, not open, and the sequence counter back at 1.
    void ExpectSessionReset() {
        EXPECT_EQ(device_.GetDataPort(), nullptr);
        EXPECT_TRUE(device_.GetLastErrorDescription().IsEmpty());
        EXPECT_FALSE(device_.IsOpen);
        EXPECT_EQ(device_.GetNextSequenceNumber(), 1);
    }

    PVirtualClock clock_;
    std::shared_ptr<sim::DeviceModel> model_;
    VKRJ2534Class device_;
    LogCapture log_;
    PWideString result_;
    // Counts ports created through the hook. A value of 0 proves no search opened the device.
    int portsCreated_ = 0;
};

// ---- Header --------------------------------------------------------------------------------------

TEST(FirmwareHeader, FieldsAndChecks) {
    FirmwareFileHeader h;
    // Type 0x00020007 has 2 in its upper 16 bits, the main-boot-loader class, so
    // RequiresMainBootLoader must be true. 0x00010005 at the end of this test gives false.
    sim::Bytes bytes = Header(0x00020007, "M", "V");
    ASSERT_EQ(ParseFirmwareFileHeader(bytes.data(), bytes.size(), &h), FirmwareHeaderOk);
    EXPECT_EQ(h.FirmwareType, 0x00020007u);
    EXPECT_TRUE(h.RequiresMainBootLoader());
    EXPECT_STREQ(h.ModelNumber, "M");
    EXPECT_STREQ(h.VersionText, "V");
    // One byte short of the 128-byte header is refused before any field is read.
    EXPECT_EQ(ParseFirmwareFileHeader(bytes.data(), 127, &h), FirmwareHeaderTooShort);

    // The type sits at odd offset 37; a parse at an odd buffer address must still read it.
    std::vector<uint8_t> shifted(bytes.size() + 1);
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    ASSERT_EQ(ParseFirmwareFileHeader(shifted.data() + 1, bytes.size(), &h), FirmwareHeaderOk);
    EXPECT_EQ(h.FirmwareType, 0x00020007u);

    // Texts filling all 32 bytes come out with exactly 32 characters.
    const std::string full(40, 'x');
    bytes = Header(kTypePlain, full.c_str(), full.c_str());
    ASSERT_EQ(ParseFirmwareFileHeader(bytes.data(), bytes.size(), &h), FirmwareHeaderOk);
    // The 40-character input was cut to 32 when written. The parsed text stops at exactly 32
    // characters, so the parser terminates it itself and does not read into the following field.
    EXPECT_EQ(std::string(h.ModelNumber), std::string(32, 'x'));
    EXPECT_EQ(std::string(h.VersionText), std::string(32, 'x'));
    EXPECT_FALSE(h.RequiresMainBootLoader());
}

// ---- Files refused before the device is touched --------------------------------------------------

struct BadFileCase {
    // Label shown by SCOPED_TRACE for the case.
    const char* name;
    sim::Bytes bytes;
    // The exact result text that both the reflash and the file check must give.
    std::u16string result;
    PErrorCode sizeResult = PFileOk;
    int64_t reportedSize = -1;
};

std::vector<BadFileCase> BadFiles() {
    std::vector<BadFileCase> cases;
    const std::u16string header = u"Failed to read firmware file header.";
    const std::u16string invalid = u"Firmware file is invalid or not supported.";
    const std::u16string type = u"Firmware type is invalid or not supported.";
    // An empty file and a 127-byte file both fail at the header read, with the same text.
    cases.push_back({"empty", {}, header});
    sim::Bytes shortHeader = Header(kTypePlain);
    shortHeader.pop_back();
    cases.push_back({"127 bytes", shortHeader, header});
    sim::Bytes b = Firmware(kTypePlain, 600);
    // Changing only the case of the first magic byte is enough to be refused.
    b[0] = 'e';
    cases.push_back({"bad magic", b, invalid});
    b = Firmware(kTypePlain, 600);
    // Format versions 0 and 2 are both refused; only 1, as written by Header, is accepted.
    b[4] = 0;
    cases.push_back({"version 0", b, invalid});
    b[4] = 2;
    cases.push_back({"version 2", b, invalid});
    // Only type classes 1 and 2 in the upper 16 bits are accepted, so class 3 and class 0 are
    // refused with the type text.
    cases.push_back({"type class 3", Firmware(0x00030000, 600), type});
    cases.push_back({"type class 0", Firmware(0x00000001, 600), type});
    // 0x00010005 written big-endian reads as 0x05000100.
    b = Firmware(kTypePlain, 600);
    const uint8_t bigEndian[4] = {0x00, 0x01, 0x00, 0x05};
    // Overwrites the little-endian type at offset 37 with the same value in big-endian order.
    std::memcpy(b.data() + 37, bigEndian, 4);
    cases.push_back({"big-endian type", b, type});
    cases.push_back(
        {"size unknown", Firmware(kTypePlain, 600), u"Failed to get firmware file size.", PFileErrSeek});
    // A reported size of exactly 2^32 is refused as invalid, while 2^32 - 1 in
    // LargestAcceptedSizePassesTheChecks passes the size checks.
    cases.push_back(
        {"size 4 GiB", Firmware(kTypePlain, 600), u"Invalid firmware file size.", PFileOk, int64_t(1) << 32});
    // A reported size of 100, below the 128-byte header, gives the data-read text and not a header
    // error, even though the real header bytes are still there to read.
    cases.push_back({"shrank below the header", Firmware(kTypePlain, 600),
                     u"Failed to read firmware file data.", PFileOk, 100});
    return cases;
}

TEST_F(ReflashTest, BadFilesSendNothingAndReportOnce) {
    for (const BadFileCase& c : BadFiles()) {
        SCOPED_TRACE(c.name);
        // Clearing the log per case makes Logged and lines.back() see only this case's lines.
        log_.lines.clear();
        TestFile file(c.bytes);
        file.sizeResult = c.sizeResult;
        file.reportedSize = c.reportedSize;
        Progress progress;
        EXPECT_FALSE(Reflash(&file, &progress));
        EXPECT_EQ(result_.ToStd(), c.result);
        // The single 0.0 report comes before the file is checked, so even a refused file gets one
        // report and no more.
        EXPECT_EQ(progress.calls, std::vector<double>{0.0});
        EXPECT_EQ(model_->RequestCount(), 0u);
        // No port was created, so the device search never ran for a bad file.
        EXPECT_EQ(portsCreated_, 0);
        EXPECT_TRUE(Logged(c.result));
        // The exit line is the last line logged and carries the same result text that was
        // returned.
        EXPECT_EQ(log_.lines.back(),
                  u"********** EXIT VKRJ2534LIB - VKRJ2534_PerformFirmwareReflash() ReturnStatus = FALSE "
                  u"strResultDescription = " +
                      c.result);
        ExpectSessionReset();
    }
}

// The check a caller makes before it shows any progress: the same verdicts as the reflash, the
// device untouched, and a file the reflash then reads from its start.
TEST_F(ReflashTest, FileCheckGivesTheReflashVerdictWithoutTheDevice) {
    for (const BadFileCase& c : BadFiles()) {
        SCOPED_TRACE(c.name);
        TestFile file(c.bytes);
        file.sizeResult = c.sizeResult;
        file.reportedSize = c.reportedSize;
        PWideString result;
        // The check gets the same text as the reflash for every bad file, yet it creates no port
        // and sends no request.
        EXPECT_FALSE(CheckFirmwareFileOn(device_, &file, &result));
        EXPECT_EQ(result.ToStd(), c.result);
    }
    PWideString result;
    // A null file gets the header text here too, the same as in NullFileFailsAtTheHeader.
    EXPECT_FALSE(CheckFirmwareFileOn(device_, nullptr, &result));
    EXPECT_EQ(result, u"Failed to read firmware file header.");
    EXPECT_EQ(model_->RequestCount(), 0u);
    EXPECT_EQ(portsCreated_, 0);

    // The same file object is checked and then reflashed. Flashing all 600 image bytes shows the
    // reflash still reads the header and image from the start after the check.
    TestFile good(Firmware(kTypePlain, 600));
    EXPECT_TRUE(CheckFirmwareFileOn(device_, &good, &result));
    EXPECT_EQ(result, u"Success.");
    EXPECT_EQ(model_->RequestCount(), 0u);
    EXPECT_TRUE(Reflash(&good));
    EXPECT_EQ(result_, u"Success.");
    EXPECT_EQ(model_->FlashedImage().size(), 600u);
}

TEST_F(ReflashTest, NullFileFailsAtTheHeader) {
    Progress progress;
    // The cast picks the PFile* overload and not the byte-vector one.
    EXPECT_FALSE(Reflash(static_cast<PFile*>(nullptr), &progress));
    EXPECT_EQ(result_, u"Failed to read firmware file header.");
    EXPECT_EQ(progress.calls, std::vector<double>{0.0});
    EXPECT_EQ(portsCreated_, 0);
}

TEST_F(ReflashTest, HeaderTextsAreLoggedAsTheFileHasThem) {
    const std::string full(32, 'M');
    // Type class 3 stops the reflash after the header fields are logged and before the device is
    // touched. "v\xE9 1" has a single byte 0xE9, which is expected to appear in the log as U+00E9.
    sim::Bytes bytes = Header(0x00030000, full.c_str(), "v\xE9 1");
    EXPECT_FALSE(Reflash(bytes));
    EXPECT_TRUE(Logged(u"Model number is: " + std::u16string(32, u'M')));
    EXPECT_TRUE(Logged(u"Version number is: v\u00E9 1"));
    EXPECT_TRUE(Logged(u"Firmware type is 0x00030000."));
    EXPECT_EQ(result_, u"Firmware type is invalid or not supported.");
}

// ---- Whole reflash -------------------------------------------------------------------------------

TEST_F(ReflashTest, ImageOf1025BytesGoesOutIn512ByteChunks) {
    Progress progress;
    const sim::Bytes firmware = Firmware(kTypePlain, 1025);
    // On failure, the message shows the length of the result text.
    ASSERT_TRUE(Reflash(firmware, &progress)) << result_.ToStd().size();
    EXPECT_EQ(result_, u"Success.");
    EXPECT_EQ(model_->FlashedImage(), sim::Bytes(firmware.begin() + 128, firmware.end()));
    // 1025 = 512 + 512 + 1: full chunks of 512 and a final partial chunk.
    EXPECT_EQ(model_->FlashedChunks(), (std::vector<size_t>{512, 512, 1}));
    // Five reports: 0.0 before the download, one after each chunk as the fraction of image bytes
    // sent (512/1025 and 1024/1025, then 1.0), and a final 1.0 at the end.
    EXPECT_EQ(progress.calls, (std::vector<double>{0.0, 512.0 / 1025, 1024.0 / 1025, 1.0, 1.0}));
    EXPECT_EQ(model_->ReflashCount(), 1u);
    EXPECT_EQ(model_->BootMode(), dev::kBootLoaderModeApplication);
    // A type of class 1 enters the boot loader with data byte 0x00, meaning any boot loader.
    EXPECT_EQ(DataOf(C::ENTER_BOOTLOADER_MODE), std::vector<sim::Bytes>{sim::Bytes{0x00}});
    EXPECT_EQ(model_->CountRequests(C::END_FIRMWARE_REFLASH), 1u);
    EXPECT_EQ(model_->CountRequests(C::EXIT_BOOTLOADER_MODE), 1u);

    // Every worker line sits between two lines of 106 dashes.
    const std::u16string dashes(106, u'-');
    auto enter = std::find(log_.lines.begin(), log_.lines.end(), kWorker + u"Enter.");
    ASSERT_NE(enter, log_.lines.end());
    ASSERT_TRUE(enter != log_.lines.begin() && enter + 1 != log_.lines.end());
    EXPECT_EQ(*(enter - 1), dashes);
    EXPECT_EQ(*(enter + 1), dashes);
    // The percentage in each writing line is the share already sent before that chunk: 0.0% before
    // the first, and 1024/1025, about 99.9%, before the last.
    EXPECT_TRUE(Logged(u"Writing 512 bytes of firmware hex data... [0.0% complete]"));
    EXPECT_TRUE(Logged(u"Writing 1 bytes of firmware hex data... [99.9% complete]"));
    EXPECT_TRUE(Logged(u"Write all bytes of firmware hex data! [100.0% complete]"));
    EXPECT_TRUE(Logged(u"Entered boot loader. BootLoaderMode = 0x81 BootLoaderVersion = v2.1"));
    EXPECT_TRUE(Logged(u"Done."));
    ExpectSessionReset();
}

TEST_F(ReflashTest, HeaderOnlyFileBeginsEndsAndExitsWithoutDownload) {
    Progress progress;
    // A file holding only the header has an empty image, so the reflash begins and ends with no
    // download.
    ASSERT_TRUE(Reflash(Header(kTypePlain), &progress));
    EXPECT_EQ(model_->CountRequests(C::DOWNLOAD_FIRMWARE_FLASH_HEX), 0u);
    EXPECT_EQ(model_->CountRequests(C::BEGIN_FIRMWARE_REFLASH), 1u);
    EXPECT_EQ(model_->CountRequests(C::END_FIRMWARE_REFLASH), 1u);
    EXPECT_EQ(model_->CountRequests(C::EXIT_BOOTLOADER_MODE), 1u);
    // With no chunks, only the opening 0.0 and the closing 1.0 are reported.
    EXPECT_EQ(progress.calls, (std::vector<double>{0.0, 1.0}));
    EXPECT_TRUE(Logged(u"Write all bytes of firmware hex data! [0.0% complete]"));
    EXPECT_EQ(model_->ReflashCount(), 1u);
}

TEST_F(ReflashTest, LargestAcceptedSizePassesTheChecks) {
    // 2^32 - 1 passes the size checks; the image then runs short and the reflash stops there.
    TestFile file(Firmware(kTypePlain, 600));
    // 2^32 - 1 is the largest size the checks accept. The image implied by it is far longer than
    // the 600 bytes actually present.
    file.reportedSize = (int64_t(1) << 32) - 1;
    EXPECT_FALSE(Reflash(&file));
    EXPECT_EQ(result_, u"Failed to read firmware file data.");
    // Two downloads go out before the short read ends the reflash.
    EXPECT_EQ(model_->CountRequests(C::DOWNLOAD_FIRMWARE_FLASH_HEX), 2u);
}

struct ModeCase {
    const char* name;
    uint32_t type;
    uint8_t anyMode;   // the mode the device picks when asked for any boot loader
    bool staysInOther; // the device comes back in the boot loader it was not asked for
    // Data byte expected in the single ENTER_BOOTLOADER_MODE request: 1 for the main-only type, 0
    // for any.
    uint8_t enterByte;
    const char16_t* result;
};

TEST_F(ReflashTest, BootLoaderModes) {
    const ModeCase cases[] = {
        {"main asked, main entered", kTypeNeedsMain, 0x81, false, 1, u"Success."},
        {"main asked, secondary entered", kTypeNeedsMain, 0x81, true, 1,
         u"Failed to enter device boot loader."},
        {"any asked, secondary entered", kTypePlain, 0x81, false, 0, u"Success."},
        {"any asked, main entered", kTypePlain, 0x01, false, 0, u"Success."},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model per case; CreatePort hands it to the next search, so request counts start
        // at zero.
        model_ = std::make_shared<sim::DeviceModel>();
        model_->Configure([&](sim::DeviceConfig& config) {
            config.any_boot_loader_mode = c.anyMode;
            config.stays_in_other_boot_loader = c.staysInOther;
        });
        const uint64_t start = clock_.Now();
        const bool ok = Reflash(Firmware(c.type, 700));
        // The case counts as a success exactly when its expected text is "Success.".
        EXPECT_EQ(ok, std::u16string(c.result) == u"Success.");
        EXPECT_EQ(result_, c.result);
        EXPECT_EQ(DataOf(C::ENTER_BOOTLOADER_MODE), std::vector<sim::Bytes>{sim::Bytes{c.enterByte}});
        if (!ok) {
            // Reopened again and again for the whole window, never flashed.
            EXPECT_GE(clock_.Now() - start, uint64_t(ReflashRebootWaitMs + ReflashReopenWindowMs));
            // Three or more mode queries show the device was reopened and asked several times
            // within the window.
            EXPECT_GE(model_->CountRequests(C::GET_BOOTLOADER_MODE), 3u);
            EXPECT_EQ(model_->CountRequests(C::BEGIN_FIRMWARE_REFLASH), 0u);
            EXPECT_TRUE(Logged(u"We require the main boot loader!"));
        }
        ExpectSessionReset();
    }
}

TEST_F(ReflashTest, DeviceThatNeverComesBackCannotBeOpened) {
    // The device stays away after the reboot, so the reopen keeps failing until the whole wait and
    // window have passed.
    model_->Configure([](sim::DeviceConfig& config) { config.never_comes_back = true; });
    const uint64_t start = clock_.Now();
    EXPECT_FALSE(Reflash(Firmware(kTypePlain, 700)));
    EXPECT_EQ(result_, u"Failed to open device.");
    EXPECT_GE(clock_.Now() - start, uint64_t(ReflashRebootWaitMs + ReflashReopenWindowMs));
    // No reopen ever succeeded, so the boot loader mode was never asked for.
    EXPECT_EQ(model_->CountRequests(C::GET_BOOTLOADER_MODE), 0u);
    EXPECT_TRUE(Logged(u"Attempting to reopen device..."));
    ExpectSessionReset();
}

TEST_F(ReflashTest, CancelStopsAtTheReportThatSaidSo) {
    struct CancelCase {
        size_t at;
        size_t downloads;
        bool endAndExit;
    };
    // Reports: 0.0, after each of the three chunks, 1.0.
    const CancelCase cases[] = {{1, 0, false}, {2, 1, false}, {3, 2, false}, {5, 3, true}};
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.at);
        model_ = std::make_shared<sim::DeviceModel>();
        Progress progress;
        progress.cancelAt = c.at;
        EXPECT_FALSE(Reflash(Firmware(kTypePlain, 1025), &progress));
        EXPECT_EQ(result_, u"User cancelled.");
        // No report follows the one that answered false.
        EXPECT_EQ(progress.calls.size(), c.at);
        EXPECT_EQ(model_->CountRequests(C::DOWNLOAD_FIRMWARE_FLASH_HEX), c.downloads);
        EXPECT_EQ(model_->CountRequests(C::END_FIRMWARE_REFLASH), c.endAndExit ? 1u : 0u);
        EXPECT_EQ(model_->CountRequests(C::EXIT_BOOTLOADER_MODE), c.endAndExit ? 1u : 0u);
        if (c.at == 1) {
            // Cancelling at the first report happens before the device is even opened.
            EXPECT_EQ(model_->RequestCount(), 0u);
        }
        ExpectSessionReset();
    }
}

TEST_F(ReflashTest, DownloadCommandErrorFailsAtOnce) {
    // The device answers the first download with an error response and not with silence.
    model_->AddFault(sim::Fault::Error(C::DOWNLOAD_FIRMWARE_FLASH_HEX,
                                       dev::ErrorResponseCode::ERROR_FIRMWARE_UPGRADE_INVALID_DATA));
    uint64_t downloadSentAt = 0;
    Progress progress;
    EXPECT_FALSE(Reflash(Firmware(kTypePlain, 1025), &progress));
    EXPECT_EQ(result_, u"Failed to flash firmware data.");
    EXPECT_EQ(model_->CountRequests(C::DOWNLOAD_FIRMWARE_FLASH_HEX), 1u);
    // Keeps the send time of the last download request, which is the only one sent.
    for (const sim::RequestRecord& r : model_->Requests())
        if (r.command == C::DOWNLOAD_FIRMWARE_FLASH_HEX) downloadSentAt = r.time_ms;
    // Not a single response time-out was waited for.
    EXPECT_LT(clock_.Now() - downloadSentAt, uint64_t(FirmwareDownloadTimeoutMs));
    // An error response is handled as soon as it arrives, without waiting for a time-out.
    EXPECT_TRUE(log_.Contains(u"SendByteProtocolCommand() This is a command error, returning NULL!"));
    // The reflash fails before any chunk is counted as sent, so no report follows 0.0.
    EXPECT_EQ(progress.calls, std::vector<double>{0.0});
    EXPECT_EQ(model_->CountRequests(C::END_FIRMWARE_REFLASH), 0u);
    ExpectSessionReset();
}

TEST_F(ReflashTest, SilentStepsFailWithTheirTexts) {
    struct StepCase {
        uint16_t command;
        uint32_t skip;
        const char16_t* result;
    };
    // Silencing DISCOVER or PING fails the open, and silencing a mode command fails boot loader
    // entry. For DOWNLOAD, skip = 1 lets the first chunk be answered and silences the second.
    const StepCase cases[] = {
        {C::DISCOVER, 0, u"Failed to open device."},
        {C::PING, 0, u"Failed to open device."},
        {C::ENTER_BOOTLOADER_MODE, 0, u"Failed to enter device boot loader."},
        {C::GET_BOOTLOADER_MODE, 0, u"Failed to enter device boot loader."},
        {C::BEGIN_FIRMWARE_REFLASH, 0, u"Failed to start firmware reflash."},
        {C::DOWNLOAD_FIRMWARE_FLASH_HEX, 1, u"Failed to flash firmware data."},
        {C::END_FIRMWARE_REFLASH, 0, u"Failed to finalize firmware reflash."},
        {C::EXIT_BOOTLOADER_MODE, 0, u"Failed to exit device boot loader."},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.command);
        model_ = std::make_shared<sim::DeviceModel>();
        sim::Fault f = sim::Fault::Silence(c.command);
        f.skip = c.skip;
        model_->AddFault(f);
        EXPECT_FALSE(Reflash(Firmware(kTypePlain, 1025)));
        EXPECT_EQ(result_, c.result);
        ExpectSessionReset();
    }
}

// ---- Boot loader commands --------------------------------------------------------------------------

TEST_F(ReflashTest, GetBootLoaderModeChecksTheReply) {
    struct ReplyCase {
        sim::Bytes reply;
        bool ok;
        uint8_t mode, major, minor;
    };
    // The reply must hold mode, major and minor for modes 0x01 and 0x81; shorter replies fail.
    // Other modes pass with a single byte and their versions are reported as 0. Bytes after the
    // third are ignored.
    const ReplyCase cases[] = {
        {{}, false, 0, 0, 0},
        {{0x01, 3}, false, 0, 0, 0},
        {{0x81}, false, 0, 0, 0},
        {{0x01, 3, 9}, true, 0x01, 3, 9},
        {{0x81, 2, 1, 0xEE}, true, 0x81, 2, 1},
        {{0x00}, true, 0x00, 0, 0},
        {{0x05, 7, 7}, true, 0x05, 0, 0},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reply));
        model_ = std::make_shared<sim::DeviceModel>();
        // A fault with only reply_data set replaces the device's answer with these bytes.
        sim::Fault f;
        f.command = C::GET_BOOTLOADER_MODE;
        f.reply_data = c.reply;
        model_->AddFault(f);
        // A port set directly skips the search and the open, so the mode command goes straight to
        // the model.
        device_.SetDataPort(new SimDataPort(model_));
        uint8_t mode = 0xFF, major = 0xFF, minor = 0xFF;
        EXPECT_EQ(device_.GetBootLoaderMode(&mode, &major, &minor), c.ok);
        // All three outputs start at 0xFF and are expected to end at 0 on failure, so they are
        // cleared even when the reply is refused.
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        const std::u16string expected =
            c.ok ? u"GetBootLoaderMode() Successfully received the boot loader mode!"
                 : u"GetBootLoaderMode() Invalid response!";
        EXPECT_EQ(log_.lines.back().substr(0, expected.size()), expected);
    }
    model_ = std::make_shared<sim::DeviceModel>();
    model_->AddFault(sim::Fault::Silence(C::GET_BOOTLOADER_MODE));
    device_.SetDataPort(new SimDataPort(model_));
    // With no reply, null output pointers are accepted and simply nothing is written to them.
    EXPECT_FALSE(device_.GetBootLoaderMode(nullptr, nullptr, nullptr));
    EXPECT_EQ(log_.lines.back(), u"GetBootLoaderMode() No response!");
}

TEST_F(ReflashTest, CommandsAreSequencedWithTheirData) {
    device_.SetDataPort(new SimDataPort(model_));
    // EnterMainBootLoader is sent as data byte 0x01.
    ASSERT_TRUE(device_.EnterBootLoaderMode(EnterMainBootLoader));
    EXPECT_TRUE(log_.Contains(u"EnterBootLoaderMode() BootLoaderMode = 0x01"));
    EXPECT_TRUE(log_.Contains(u"EnterBootLoaderMode() Successfully sent enter boot loader command!"));
    // The simulated device reboots after the enter command, so virtual time is advanced before the
    // next command.
    clock_.Advance(1000); // the device reboots
    ASSERT_TRUE(device_.BeginFirmwareReflash());
    const sim::Bytes chunk = Image(FirmwareChunkSize);
    ASSERT_TRUE(device_.DownloadFirmwareFlashHex(chunk.data(), FirmwareChunkSize));
    ASSERT_TRUE(device_.EndFirmwareReflash());
    ASSERT_TRUE(device_.ExitBootLoaderMode());
    EXPECT_EQ(model_->FlashedImage(), chunk);
    const std::vector<sim::RequestRecord> requests = model_->Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].sequence, i + 1);
    EXPECT_EQ(requests[0].data, sim::Bytes{0x01});
    EXPECT_TRUE(requests[1].data.empty());
    // BEGIN (request 1) and END (request 3) carry no data.
    EXPECT_TRUE(requests[3].data.empty());

    // A silent device: three sends of 500 ms each, then the command's own line.
    model_->AddFault(sim::Fault::Silence(C::END_FIRMWARE_REFLASH));
    clock_.Advance(1000);
    const uint64_t start = clock_.Now();
    EXPECT_FALSE(device_.EndFirmwareReflash());
    // Three sends with a 500 ms wait each add up to 1500 ms of virtual time before the failure is
    // reported.
    EXPECT_GE(clock_.Now() - start, 1500u);
    EXPECT_EQ(log_.lines.back(), u"EndFirmwareReflash() No response!");
}

// ---- Entry point -----------------------------------------------------------------------------------

TEST_F(ReflashTest, EntryPointHoldsTheLockLogsAndResets) {
    {
        // The library object is reached only while holding the library lock. The holder goes out
        // of scope at the brace, so the entry point can take the lock itself.
        VKRJ2534LibraryLockHolder hold;
        VKRJ2534Class* library = VKRJ2534GetLibraryObject();
        library->SetLogSink(&LogCapture::Sink, log_.UserData(), false);
        // A session still open is dropped; an old last-error text does not survive.
        library->IsOpen = true;
        library->DeviceID = 5;
        library->SetLastErrorDescription(PWideString(u"old"));
    }
    const std::u16string exitLine =
        u"********** EXIT VKRJ2534LIB - VKRJ2534_PerformFirmwareReflash() ReturnStatus = TRUE "
        u"strResultDescription = Success.";

    // Another thread that asks for the library lock during the reflash gets it only afterwards.
    struct Shared {
        LogCapture* log;
        std::thread other;
        std::atomic<bool> sawEnd{false};
    } shared{&log_, {}, {}};
    // A lambda with no captures converts to the plain function pointer the entry point expects. On
    // the first report above 0.0 it starts a thread that blocks on the library lock.
    auto callback = [](double fraction, uintptr_t self) {
        Shared* s = reinterpret_cast<Shared*>(self);
        if (fraction > 0.0 && !s->other.joinable()) {
            s->other = std::thread([s] {
                // This thread gets the lock only once the reflash lets it go. If the last log line
                // is then the EXIT line, the lock was held through the exit logging.
                VKRJ2534LibraryLockHolder hold;
                s->sawEnd = !s->log->lines.empty() && s->log->lines.back().rfind(u"********** EXIT", 0) == 0;
            });
            // Real sleep, so the new thread is already waiting on the lock while the reflash
            // continues.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    TestFile file(Firmware(kTypePlain, 1025));
    EXPECT_TRUE(
        VKRJ2534_PerformFirmwareReflash(&file, nullptr, callback, reinterpret_cast<uintptr_t>(&shared)));
    ASSERT_TRUE(shared.other.joinable());
    shared.other.join();
    EXPECT_TRUE(shared.sawEnd);
    EXPECT_EQ(log_.Count(exitLine), 1u);
    EXPECT_EQ(log_.Count(u"********** ENTER VKRJ2534LIB - VKRJ2534_PerformFirmwareReflash()"), 1u);
    // The library object's search went through the same port hook and model as the fixture's.
    EXPECT_EQ(model_->ReflashCount(), 1u);

    VKRJ2534LibraryLockHolder hold;
    VKRJ2534Class* library = VKRJ2534GetLibraryObject();
    EXPECT_EQ(library->GetDataPort(), nullptr);
    EXPECT_FALSE(library->IsOpen);
    EXPECT_EQ(library->DeviceID, 0u);
    EXPECT_TRUE(library->GetLastErrorDescription().IsEmpty());
    // Deletes the library object while the lock is still held.
    VKRJ2534DeleteLibraryObject();
}

// ---- Over a real pseudo-terminal -------------------------------------------------------------------

TEST(ReflashOverPty, WholeReflashThroughTheSerialPort) {
    // mkdtemp replaces the trailing XXXXXX in place, which is why this is a writable array.
    char dir[] = "/tmp/orvane-reflash-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttySIM0";
    sim::DeviceConfig config;
    // No virtual clock is installed in this test, so a short reboot silence keeps the real-time
    // wait small.
    config.reboot_silence_ms = 100;
    auto model = std::make_shared<sim::DeviceModel>(config);
    sim::PtySim pty(model, link);
    std::string error;
    ASSERT_TRUE(pty.Start(&error)) << error;
    // The port name ttySIM0 is looked up under the temporary directory, where the pseudo-terminal
    // link was made.
    SetSerialPortRoots(nullptr, dir);
    SearchOnlySerialPort(u"ttySIM0");

    VKRJ2534Class device;
    const sim::Bytes firmware = Firmware(kTypeNeedsMain, 3000);
    TestFile file(firmware);
    Progress progress;
    PWideString result;
    EXPECT_TRUE(PerformFirmwareReflashOn(device, &file, &result, &Progress::Callback,
                                         reinterpret_cast<uintptr_t>(&progress)));
    EXPECT_EQ(result, u"Success.");
    EXPECT_EQ(model->FlashedImage(), sim::Bytes(firmware.begin() + 128, firmware.end()));
    // 3000 = 5 × 512 + 440.
    EXPECT_EQ(model->FlashedChunks(), (std::vector<size_t>{512, 512, 512, 512, 512, 440}));
    // Eight reports: 0.0, one after each of the six chunks, and the final 1.0.
    EXPECT_EQ(progress.calls.size(), 8u);
    EXPECT_EQ(model->BootMode(), dev::kBootLoaderModeApplication);
    EXPECT_EQ(device.GetDataPort(), nullptr);

    // The pseudo-terminal is stopped before the search config and port roots are reset and the
    // link and directory are removed.
    pty.Stop();
    VKRJ2534SetSearchConfig(nullptr);
    SetSerialPortRoots(nullptr, nullptr);
    unlink(link.c_str());
    rmdir(dir);
}

} // namespace
