// Data ports: the identifier grammar, the packet dumps, serial enumeration over a fake sysfs tree
// and the serial transport over real pseudo-terminal pairs.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/pdataport_rs232.h"
#include "devicelink/ports/pdataport_transports.h"
#include "devicelink/vkrj2534_class.h"
#include "tests/devicelink/counting_port.h"
#include "tests/devicelink/sim_data_port.h"

using orvane::test::LogCapture;

namespace {

std::u16string U16(const PWideString& s) {
    return std::u16string(s.GetBuffer(), s.GetLength());
}

// A scratch directory removed with everything in it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/orvane-ports-XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Installs a data-port log sink for the test's lifetime.
class DataPortLogScope {
public:
    DataPortLogScope() { SetDataPortLogSink(&LogCapture::Sink, log.UserData()); }
    ~DataPortLogScope() { SetDataPortLogSink(nullptr, 0); }
    LogCapture log;
};

// ---- Identifier grammar ------------------------------------------------------------------------------

struct GrammarCase {
    const char16_t* identifier;
    uint32_t flags;
    DataPortIdentifierKind kind;
    const char16_t* name; // serial name, Bluetooth address, or TCP/UDP host
    uint32_t hostKind;
    uint32_t port;
    uint32_t vendorId;
    uint32_t productId;
    const char16_t* guid;
    uint32_t instance;
};

class GrammarTest : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(GrammarTest, Parses) {
    const GrammarCase& c = GetParam();
    DataPortIdentifier id;
    const bool ok = ParseDataPortIdentifier(c.identifier, c.flags, &id);
    ASSERT_EQ(ok, c.kind != DataPortIdentifierInvalid) << "kind " << id.kind;
    EXPECT_EQ(id.kind, c.kind);
    if (!ok) return;
    switch (c.kind) {
        case DataPortIdentifierSerial:
        case DataPortIdentifierBluetooth:
            EXPECT_EQ(U16(id.name), c.name);
            break;
        case DataPortIdentifierTcp:
        case DataPortIdentifierUdp:
            EXPECT_EQ(U16(id.host), c.name);
            EXPECT_EQ(id.hostKind, c.hostKind);
            EXPECT_EQ(id.port, c.port);
            break;
        case DataPortIdentifierUsbHid:
        case DataPortIdentifierWinUsb:
            EXPECT_EQ(id.vendorId, c.vendorId);
            EXPECT_EQ(id.productId, c.productId);
            EXPECT_EQ(U16(id.interfaceGuid), c.guid);
            EXPECT_EQ(id.instance, c.instance);
            break;
        default:
            break;
    }
}

const auto S = DataPortIdentifierSerial;
const auto T = DataPortIdentifierTcp;
const auto U = DataPortIdentifierUdp;
const auto B = DataPortIdentifierBluetooth;
const auto H = DataPortIdentifierUsbHid;
const auto W = DataPortIdentifierWinUsb;
const auto X = DataPortIdentifierInvalid;
const uint32_t V4 = DataPortHostIPv4Text;
const uint32_t BR = DataPortHostBracketed;
const uint32_t AB = DataPortFlagAndroidBluetooth;

INSTANTIATE_TEST_SUITE_P(
    Identifiers, GrammarTest,
    ::testing::Values(
        // Serial names: any case, kept as written.
        GrammarCase{u"COM7", 0, S, u"COM7", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"com7", 0, S, u"com7", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"ttyUSB0", 0, S, u"ttyUSB0", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"TTYs1", 0, S, u"TTYs1", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"cu.usbserial-A1_b", 0, S, u"cu.usbserial-A1_b", 0, 0, 0, 0, u"", 0},
        // ... never a path.
        GrammarCase{u"tty/../../etc/passwd", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"ttyS0/x", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"cu..", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"COM1..2", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"ttyS0 1", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"tty\u00e9", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"co", 0, X, u"", 0, 0, 0, 0, u"", 0}, GrammarCase{u"", 0, X, u"", 0, 0, 0, 0, u"", 0},
        // Sockets: split at the last colon; prefixes are case-sensitive.
        GrammarCase{u"tcp://1.2.3.4:5", 0, T, u"1.2.3.4", V4, 5, 0, 0, u"", 0},
        GrammarCase{u"Tcp://1.2.3.4:5", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"tcp://1.2.3.4", 0, T, u"", V4, 1, 0, 0, u"", 0},
        GrammarCase{u"tcp://127.0.0.1:65535", 0, T, u"127.0.0.1", V4, 65535, 0, 0, u"", 0},
        GrammarCase{u"tcp://127.0.0.1:65536", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"tcp://127.0.0.1:-1", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"tcp://127.0.0.1:http", 0, T, u"127.0.0.1", V4, 0, 0, 0, u"", 0},
        GrammarCase{u"udp://[fe80::1]:1302", 0, U, u"fe80::1", BR, 1302, 0, 0, u"", 0},
        GrammarCase{u"udp://192.168.0.7:1302", 0, U, u"192.168.0.7", V4, 1302, 0, 0, u"", 0},
        GrammarCase{u"udp://[]:9", 0, U, u"", BR, 9, 0, 0, u"", 0},
        // Bluetooth, and its Android spelling only with the flag.
        GrammarCase{u"bluetoothsocket://00:11:22:33:44:55", 0, B, u"00:11:22:33:44:55", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"androidbluetooth://00:11:22:33:44:55", AB, B, u"00:11:22:33:44:55", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"androidbluetooth://00:11:22:33:44:55", 0, X, u"", 0, 0, 0, 0, u"", 0},
        // USB: fields by position.
        GrammarCase{u"vkrusbhid://VID_F0AB&PID_0001", 0, H, u"", 0, 0, 0xF0AB, 0x0001, u"", 0},
        GrammarCase{u"vkrusbhid://VID_f0ab&PID_F001&DevInst_3", 0, H, u"", 0, 0, 0xF0AB, 0xF001, u"", 3},
        GrammarCase{u"vkrusbhid://VID_F0AB", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"vkrusbhid://VID_1F0AB&PID_0001", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"vkrusbhid://VID_zz&PID_0002", 0, H, u"", 0, 0, 0, 2, u"", 0},
        GrammarCase{u"winusb://VID_F0AB&PID_0002&DevIntGuid_{4f8a1c62-7d3e-4b95-a0c1-5e6f2d8b9a37}", 0, W,
                    u"", 0, 0, 0xF0AB, 0x0002, u"{4f8a1c62-7d3e-4b95-a0c1-5e6f2d8b9a37}", 0},
        GrammarCase{u"winusb://VID_F0AB&PID_F001&DevIntGuid_{x}&DevInst_12", 0, W, u"", 0, 0, 0xF0AB, 0xF001,
                    u"{x}", 12},
        GrammarCase{u"winusb://PID_0002&DevIntGuid_{x}", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"winusb://VID_F0AB&PID_0002", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"WinUSB://VID_F0AB&PID_0002&DevIntGuid_{x}", 0, X, u"", 0, 0, 0, 0, u"", 0},
        GrammarCase{u"http://1.2.3.4:80", 0, X, u"", 0, 0, 0, 0, u"", 0}),
    [](const ::testing::TestParamInfo<GrammarCase>& info) {
        std::string name = std::to_string(info.index) + "_";
        for (const char16_t* p = info.param.identifier; *p; ++p)
            name += (*p < 128 && std::isalnum(static_cast<int>(*p))) ? static_cast<char>(*p) : '_';
        return name;
    });

// Serial names go to the serial transport (which finds nothing here), other kinds to their
// creators; the test hook comes first and falls through on null.
TEST(Factory, RoutesIdentifiersAndAsksTheHookFirst) {
    TempDir dev;
    SetSerialPortRoots(nullptr, dev.Path().c_str());
    EXPECT_EQ(CreateDataPort(u"ttyNONE0", 0), nullptr);
    EXPECT_EQ(CreateDataPort(u"Tcp://1.2.3.4:5", 0), nullptr);
    EXPECT_EQ(CreateDataPort(u"tty/../../dev/null", 0), nullptr);
    EXPECT_EQ(CreateDataPort(static_cast<const PWChar*>(nullptr), 0), nullptr);

    struct Hook {
        std::vector<std::u16string> asked;
        static PDataPort* Create(void* self, const PWChar* identifier, uint32_t flags) {
            static_cast<Hook*>(self)->asked.emplace_back(identifier);
            if (std::u16string(identifier) == u"sim://one")
                return new orvane::test::SimDataPort(nullptr, flags);
            return nullptr;
        }
    } hook;
    SetDataPortCreateHook(&Hook::Create, &hook);
    PDataPort* port = CreateDataPort(u"sim://one", 0);
    EXPECT_NE(port, nullptr);
    delete port;
    EXPECT_EQ(CreateDataPort(u"ttyNONE0", 0), nullptr);
    SetDataPortCreateHook(nullptr, nullptr);
    EXPECT_EQ(hook.asked, (std::vector<std::u16string>{u"sim://one", u"ttyNONE0"}));
    SetSerialPortRoots(nullptr, nullptr);
}

// ---- Dumps -------------------------------------------------------------------------------------------

std::vector<uint8_t> Ramp(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

TEST(Dumps, ShortDumpIsOneLine) {
    DataPortLogScope scope;
    orvane::test::SimDataPort port(nullptr);
    const std::vector<uint8_t> bytes = {0x41, 0x00, 0x7F, 0x80, 0x1F, 0x20};
    port.DumpSentData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    port.DumpReceivedData(bytes.data(), 1);
    ASSERT_EQ(scope.log.lines.size(), 2u);
    EXPECT_EQ(scope.log.lines[0],
              u"SIM: SENT: BUF: 0x41 0x00 0x7F 0x80 0x1F 0x20 [A.\u007F.. ] 6 bytes total\n\n");
    EXPECT_EQ(scope.log.lines[1], u"SIM: RECV: BUF: 0x41 [A] 1 bytes total\n\n");

    scope.log.lines.clear();
    const std::vector<uint8_t> full = Ramp(32, 0x30);
    port.DumpSentData(full.data(), 32);
    ASSERT_EQ(scope.log.lines.size(), 1u);
    EXPECT_NE(scope.log.lines[0].find(u" 0x4F ["), std::u16string::npos);
    EXPECT_NE(scope.log.lines[0].find(u"] 32 bytes total\n"), std::u16string::npos);
}

TEST(Dumps, LongDumpHasHeaderHexLinesAndTotal) {
    DataPortLogScope scope;
    orvane::test::SimDataPort port(nullptr);
    std::vector<uint8_t> bytes = Ramp(33, 0x3C);
    bytes[1] = 0x00;
    port.DumpSentData(bytes.data(), 33);
    ASSERT_EQ(scope.log.lines.size(), 5u);
    EXPECT_EQ(scope.log.lines[0], u"SIM: SENT: BUF:");
    EXPECT_EQ(scope.log.lines[1],
              u"SIM: 0000:\t3C 00 3E 3F 40 41 42 43-44 45 46 47 48 49 4A 4B\t[<.>?@ABC-DEFGHIJK]");
    EXPECT_EQ(scope.log.lines[2],
              u"SIM: 0010:\t4C 4D 4E 4F 50 51 52 53-54 55 56 57 58 59 5A 5B\t[LMNOPQRS-TUVWXYZ[]");
    // One byte, then fifteen empty cells in both columns.
    EXPECT_EQ(scope.log.lines[3], u"SIM: 0020:\t5C" + std::u16string(21, u' ') + u"-" +
                                      std::u16string(23, u' ') + u"\t[\\" + std::u16string(7, u' ') + u"-" +
                                      std::u16string(8, u' ') + u"]");
    EXPECT_EQ(scope.log.lines[4], u"SIM 33 bytes total");

    // Reads are dumped as RECV through ReadData; a failed read dumps nothing.
    scope.log.lines.clear();
    port.Inject(bytes);
    uint8_t buffer[64];
    uint32_t count = 0;
    ASSERT_TRUE(port.ReadData(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(count, 33u);
    EXPECT_EQ(scope.log.lines.front(), u"SIM: RECV: BUF:");
    scope.log.lines.clear();
    EXPECT_FALSE(port.ReadData(buffer, sizeof buffer, &count, 0));
    EXPECT_TRUE(scope.log.lines.empty());

    port.FlushData();
    EXPECT_EQ(scope.log.lines.back(), u"SIM: Flushing data port...\n");
}

TEST(Dumps, NothingWithoutASinkAndAWarningForSynchronousPorts) {
    LogCapture log;
    {
        orvane::test::SimDataPort port(nullptr);
        const std::vector<uint8_t> bytes = Ramp(40, 0);
        port.DumpSentData(bytes.data(), 40); // no sink: nothing happens, nothing crashes
        port.FlushData();
    }
    SetDataPortLogSink(&LogCapture::Sink, log.UserData());
    orvane::test::SimDataPort sync(nullptr, DataPortFlagNoAsyncIo);
    orvane::test::SimDataPort async(nullptr, 0);
    SetDataPortLogSink(nullptr, 0);
    EXPECT_EQ(log.lines,
              std::vector<std::u16string>{u"WARNING: Asynchronous data port I/O has been disabled!"});
    EXPECT_EQ(sync.GetFlags(), DataPortFlagNoAsyncIo);
}

// ---- Serial enumeration ----------------------------------------------------------------------------

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(SerialEnumeration, ListsDevicesSkipsPlaceholdersAndSorts) {
    TempDir root;
    const std::string cls = root / "class_tty";
    const std::string devices = root / "devices";
    mkdir(cls.c_str(), 0755);
    mkdir(devices.c_str(), 0755);
    mkdir((devices + "/platform").c_str(), 0755);
    struct Entry {
        const char* name;
        bool device;
        const char* type; // null: no type attribute
    };
    const Entry entries[] = {
        {"ttyS0", true, "4\n"},      {"ttyS1", true, "0\n"},     {"ttyUSB0", true, nullptr},
        {"tty0", false, nullptr},    {"ttyACM2", true, nullptr}, {"ttyACM10", true, nullptr},
        {"console", false, nullptr}, {"Ttyx", true, "1"},        {"tty weird", true, nullptr},
    };
    for (const Entry& e : entries) {
        const std::string dir = cls + "/" + e.name;
        mkdir(dir.c_str(), 0755);
        if (e.device) {
            ASSERT_EQ(symlink((devices + "/platform").c_str(), (dir + "/device").c_str()), 0);
        }
        if (e.type) WriteFile(dir + "/type", e.type);
    }
    SetSerialPortRoots(cls.c_str(), root.Path().c_str());

    DataPortLogScope scope;
    PStringArray names;
    PStringArray identifiers;
    names.Append(u"existing");
    PDataPort::EnumDataPorts(&names, &identifiers);
    std::vector<std::u16string> got;
    for (uint32_t i = 0; i < identifiers.GetCount(); ++i)
        got.push_back(U16(*identifiers.GetAt(i)));
    EXPECT_EQ(got, (std::vector<std::u16string>{u"Ttyx", u"ttyACM10", u"ttyACM2", u"ttyS0", u"ttyUSB0"}));
    ASSERT_EQ(names.GetCount(), 6u);
    EXPECT_EQ(U16(*names.GetAt(0)), u"existing");
    EXPECT_EQ(U16(*names.GetAt(1)), u"Ttyx");
    EXPECT_EQ(scope.log.Count(u"Valid RS232 port list:"), 1u);
    EXPECT_EQ(scope.log.Count(u"Data Port: ttyACM10"), 1u);
    EXPECT_EQ(scope.log.Count(u"Data Port: ttyS1"), 0u);

    // One list is enough; a missing class directory gives an empty list and a log line.
    PStringArray only;
    PDataPort::EnumDataPorts(nullptr, &only);
    EXPECT_EQ(only.GetCount(), 5u);
    SetSerialPortRoots((root / "missing").c_str(), nullptr);
    PStringArray none;
    PDataPort::EnumDataPorts(&none, nullptr);
    EXPECT_EQ(none.GetCount(), 0u);
    EXPECT_TRUE(scope.log.Contains(u"opendir(\""));
    SetSerialPortRoots(nullptr, nullptr);
}

// ---- Serial transport over pseudo-terminals --------------------------------------------------------

// A pseudo-terminal pair; the slave is reachable as <dev>/<name> through a symbolic link.
class PtyPair {
public:
    PtyPair(const TempDir& dev, const std::string& name) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* slave = ptsname(master_);
        if (!slave) return;
        ok_ = symlink(slave, (dev / name).c_str()) == 0;
        int flags = fcntl(master_, F_GETFL);
        fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    }
    ~PtyPair() { CloseMaster(); }
    // The device end goes away: the kernel hangs up the slave, as it does a USB serial port whose
    // device was unplugged.
    void CloseMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    bool Ok() const { return ok_; }
    int Master() const { return master_; }
    bool Write(const std::vector<uint8_t>& bytes) {
        return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Everything that arrives within the (real) time limit.
    std::vector<uint8_t> Read(size_t want, int timeoutMs) {
        std::vector<uint8_t> got;
        for (int slice = 0; slice < timeoutMs / 10 && got.size() < want; ++slice) {
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            uint8_t buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int master_ = -1;
    bool ok_ = false;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dev_.Path().empty());
        SetSerialPortRoots(nullptr, dev_.Path().c_str());
    }
    void TearDown() override { SetSerialPortRoots(nullptr, nullptr); }
    TempDir dev_;
};

// Every byte that a terminal might treat specially crosses unchanged in both directions, and
// nothing is echoed.
TEST_F(SerialPortTest, BinaryTransparencyWithoutEcho) {
    PtyPair pty(dev_, "ttyPTY0");
    ASSERT_TRUE(pty.Ok());
    std::unique_ptr<PDataPort> port(CreateDataPort(u"ttyPTY0", 0));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->GetPortType(), DataPortTypeRS232);
    EXPECT_EQ(std::u16string(port->GetPortName()), u"ttyPTY0");
    EXPECT_EQ(U16(port->GetPortIdentifier()), u"ttyPTY0");

    const std::vector<uint8_t> special = {0x00, 0x03, 0x04, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0xA5, 0x5A,
                                          0x1A, 0x1C, 0x15, 0x17, 0x12, 0x16, 0x0F, 0xFF, 0x0D, 0x0D};
    ASSERT_TRUE(port->WriteBytes(special.data(), static_cast<uint32_t>(special.size())));
    EXPECT_EQ(pty.Read(special.size(), 2000), special);

    ASSERT_TRUE(pty.Write(special));
    std::vector<uint8_t> got;
    for (int i = 0; i < 50 && got.size() < special.size(); ++i) {
        uint8_t buffer[64];
        uint32_t count = 0;
        if (port->ReadBytes(buffer, sizeof buffer, &count, 100))
            got.insert(got.end(), buffer, buffer + count);
    }
    EXPECT_EQ(got, special);
    // No echo of what the master sent comes back to it.
    EXPECT_TRUE(pty.Read(1, 100).empty());

    uint8_t one = 0;
    ASSERT_TRUE(pty.Write({0x5A}));
    ASSERT_TRUE(port->ReadByte(&one, 1000));
    EXPECT_EQ(one, 0x5A);
    ASSERT_TRUE(port->WriteByte(0x13));
    EXPECT_EQ(pty.Read(1, 1000), std::vector<uint8_t>{0x13});
}

TEST_F(SerialPortTest, ZeroTimeoutReadsReturnAtOnceAndFlushDropsInput) {
    PtyPair pty(dev_, "ttyPTY1");
    ASSERT_TRUE(pty.Ok());
    std::unique_ptr<PDataPort> port(CreateDataPort(u"ttyPTY1", 0));
    ASSERT_NE(port, nullptr);
    uint8_t buffer[16];
    uint32_t count = 99;
    EXPECT_FALSE(port->ReadBytes(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(count, 0u);

    ASSERT_TRUE(pty.Write({1, 2, 3}));
    std::vector<uint8_t> got;
    for (int i = 0; i < 2000 && got.empty(); ++i) { // the line discipline hands bytes on shortly after
        if (port->ReadBytes(buffer, 2, &count, 0))
            got.insert(got.end(), buffer, buffer + count);
        else
            usleep(1000);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.size(), 2u); // never more than asked for
    for (int i = 0; i < 3 && got.size() < 3 && port->ReadBytes(buffer, sizeof buffer, &count, 1000); ++i)
        got.insert(got.end(), buffer, buffer + count);
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));

    // Once the first byte of a write is readable, the rest is queued with it; a flush drops it.
    ASSERT_TRUE(pty.Write({4, 5, 6}));
    uint8_t first = 0;
    ASSERT_TRUE(port->ReadByte(&first, 2000));
    EXPECT_EQ(first, 4);
    port->FlushPort();
    EXPECT_FALSE(port->ReadBytes(buffer, sizeof buffer, &count, 0));
}

TEST_F(SerialPortTest, OpenIsExclusiveUntilClosed) {
    PtyPair pty(dev_, "ttyPTY2");
    ASSERT_TRUE(pty.Ok());
    DataPortLogScope scope;
    PDataPort* first = CreateDataPort(u"ttyPTY2", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CreateDataPort(u"ttyPTY2", 0), nullptr);
    EXPECT_TRUE(scope.log.Contains(u"failed. errno = "));

    // A second open on the same object is refused; closing twice is harmless.
    auto* serial = static_cast<PDataPortRs232Posix*>(first);
    EXPECT_FALSE(serial->OpenPort(PWideString(u"ttyPTY2")));
    EXPECT_EQ(
        scope.log.Count(u"Port handle not INVALID_HANDLE_VALUE. Must be already open. Returning FALSE...\n"),
        1u);
    EXPECT_TRUE(serial->ClosePort());
    EXPECT_TRUE(serial->ClosePort());
    uint8_t b = 0;
    EXPECT_FALSE(serial->WriteByte(1));
    EXPECT_FALSE(serial->ReadByte(&b, 0));
    delete first;

    PDataPort* again = CreateDataPort(u"ttyPTY2", 0);
    EXPECT_NE(again, nullptr);
    delete again;
}

TEST_F(SerialPortTest, OpenFailuresNameTheCall) {
    DataPortLogScope scope;
    EXPECT_EQ(CreateDataPort(u"ttyABSENT", 0), nullptr);
    EXPECT_TRUE(scope.log.Contains(u"open(\"" + std::u16string(dev_.Path().begin(), dev_.Path().end()) +
                                   u"/ttyABSENT\") failed. errno = 2"));

    WriteFile(dev_ / "ttyFILE", "not a terminal");
    EXPECT_EQ(CreateDataPort(u"ttyFILE", 0), nullptr);
    EXPECT_TRUE(scope.log.Contains(u"isatty(\""));

    PDataPortRs232Posix port(0);
    EXPECT_FALSE(port.OpenPort(PWideString()));
    EXPECT_EQ(scope.log.Count(u"Port identifier is empty! Returning FALSE...\n"), 1u);
    EXPECT_FALSE(port.OpenPort(PWideString(u"../ttyPTY")));
    EXPECT_FALSE(port.IsOpen());
}

// A write that the other side never drains fails within its budget instead of blocking.
TEST_F(SerialPortTest, StalledWriteFailsInsteadOfBlocking) {
    PtyPair pty(dev_, "ttyPTY3");
    ASSERT_TRUE(pty.Ok());
    DataPortLogScope scope;
    std::unique_ptr<PDataPort> port(CreateDataPort(u"ttyPTY3", 0));
    ASSERT_NE(port, nullptr);
    std::vector<uint8_t> big(1 << 20, 0x55);
    EXPECT_FALSE(port->WriteBytes(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_TRUE(scope.log.Contains(u"write() timeout. "));
}

// The device vanishes while a command waits for its answer: the hung-up terminal reads end of file
// at once on every call, so the port latches the failure, logs it once, and the command ends at
// once with a handful of reads instead of reading in a loop until its time-out.
TEST_F(SerialPortTest, HangUpWhileACommandWaitsEndsTheCommandAtOnce) {
    PtyPair pty(dev_, "ttyPTY5");
    ASSERT_TRUE(pty.Ok());
    DataPortLogScope scope;
    PDataPort* serial = CreateDataPort(u"ttyPTY5", 0);
    ASSERT_NE(serial, nullptr);
    auto* counting = new orvane::test::CountingPort(std::unique_ptr<PDataPort>(serial));
    const auto stats = counting->GetStats();
    VKRJ2534Class device;
    device.SetDataPort(counting);

    // The device takes the request (14 + 12 bytes), then vanishes.
    std::thread hangUp([&] {
        pty.Read(26, 5000);
        pty.CloseMaster();
    });
    const uint32_t timeoutMs = 5000;
    const auto start = std::chrono::steady_clock::now();
    const CommandPacket* reply =
        device.SendByteProtocolCommand(orvane::device::CommandCode::PING, orvane::device::kPingPattern,
                                       orvane::device::kPingPatternSize, PacketTypeSequenced, timeoutMs);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    hangUp.join();

    EXPECT_EQ(reply, nullptr);
    EXPECT_LT(elapsedMs, timeoutMs);
    EXPECT_LE(stats->reads, 20u);
    size_t failures = 0;
    for (const auto& line : scope.log.lines)
        failures += line.find(u"hung up") != std::u16string::npos;
    EXPECT_EQ(failures, 1u);
    EXPECT_TRUE(stats->deleted);
    EXPECT_EQ(device.GetDataPort(), nullptr);
}

// Closing discards output the other side has not taken yet: a USB serial device that stopped
// reading would otherwise hold close() for the terminal's closing wait (30 s by default). A
// pseudo-terminal has no closing wait, but shows the discard: of what was written and not read,
// at most the master's line buffer (4 KiB) is left to read after the close.
TEST_F(SerialPortTest, CloseDiscardsOutputTheOtherSideHasNotTaken) {
    PtyPair pty(dev_, "ttyPTY6");
    ASSERT_TRUE(pty.Ok());
    std::unique_ptr<PDataPort> port(CreateDataPort(u"ttyPTY6", 0));
    ASSERT_NE(port, nullptr);
    const std::vector<uint8_t> unsent(8000, 0x55);
    ASSERT_TRUE(port->WriteBytes(unsent.data(), static_cast<uint32_t>(unsent.size())));
    port.reset();
    const std::vector<uint8_t> left = pty.Read(unsent.size(), 500);
    EXPECT_LE(left.size(), 4096u);
}

// Another opener of the same terminal may take a byte between the port's poll and its read, so
// the read finds nothing although poll said readable. That is no hang-up: only a hang-up that poll
// or read reports latches the failure. Two thieves race the port for every byte the master sends.
TEST_F(SerialPortTest, AByteTakenByAnotherOpenerIsNoHangUp) {
    PtyPair pty(dev_, "ttyPTY7");
    ASSERT_TRUE(pty.Ok());
    char slave[128];
    ASSERT_EQ(ptsname_r(pty.Master(), slave, sizeof slave), 0);
    // Opened before the port, which makes the terminal exclusive for later openers only.
    int thieves[2] = {open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK),
                      open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK)};
    ASSERT_GE(thieves[0], 0);
    ASSERT_GE(thieves[1], 0);
    DataPortLogScope scope;
    std::unique_ptr<PDataPort> port(CreateDataPort(u"ttyPTY7", 0));
    ASSERT_NE(port, nullptr);

    std::atomic<bool> stop{false};
    std::vector<std::thread> stealing;
    for (int fd : thieves)
        stealing.emplace_back([fd, &stop] {
            while (!stop.load()) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 10) > 0) {
                    uint8_t b;
                    (void)!read(fd, &b, 1);
                }
            }
        });
    uint64_t portReads = 0;
    for (int i = 0; i < 400 && !port->HasFailed(); ++i) {
        pty.Write({static_cast<uint8_t>(i)});
        uint8_t buffer[4];
        uint32_t count = 0;
        port->ReadBytes(buffer, sizeof buffer, &count, 5);
        ++portReads;
    }
    stop.store(true);
    for (std::thread& t : stealing)
        t.join();
    close(thieves[0]);
    close(thieves[1]);

    EXPECT_FALSE(port->HasFailed()) << "after " << portReads << " reads";
    EXPECT_FALSE(scope.log.Contains(u"hung up"));
    // The port still reads what comes to it alone.
    port->FlushPort();
    ASSERT_TRUE(pty.Write({0x42}));
    uint8_t byte = 0;
    EXPECT_TRUE(port->ReadByte(&byte, 1000));
    EXPECT_EQ(byte, 0x42);
}

// Opening makes the terminal raw for reading (no echo, no canonical mode, no signals, no output
// processing, reads that return at once) and leaves the line settings that are the system's to
// choose - data bits, parity, stop bits, hardware handshake - as they were before the open.
TEST_F(SerialPortTest, OpenLeavesTheLineSettingsAlone) {
    PtyPair pty(dev_, "ttyPTY8");
    ASSERT_TRUE(pty.Ok());
    char slave[128];
    ASSERT_EQ(ptsname_r(pty.Master(), slave, sizeof slave), 0);
    int fd = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios before;
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    const tcflag_t line = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    before.c_cflag = (before.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS)) | line;
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_oflag |= OPOST;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    const tcflag_t kept = before.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);

    std::unique_ptr<PDataPort> port(CreateDataPort(u"ttyPTY8", 0));
    ASSERT_NE(port, nullptr);
    termios after;
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    close(fd);
    EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), kept);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(after.c_oflag & OPOST, 0u);
    EXPECT_EQ(after.c_iflag & (IXON | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(after.c_cc[VMIN], 0);
    EXPECT_EQ(after.c_cc[VTIME], 0);
}

// A close that would wait on output the driver still holds (a USB serial device that stopped
// reading, on a driver whose flush does not empty its queue) happens on a thread of its own: the
// caller returns at once. Until that close ends the kernel would hold a new open of the terminal
// (it keeps the terminal locked while it waits), so opening it again fails at once meanwhile and
// works as soon as the close is done. A pseudo-terminal holds no such output and has no closing
// wait, so the queue and the blocking close are played by the close hooks; with nothing queued the
// descriptor is closed on the caller's thread.
namespace closehooks {
std::mutex mutex;
std::condition_variable changed;
int queued = 0;
bool release = false;
std::vector<std::thread::id> closedOn;

int Queued(int) {
    std::lock_guard<std::mutex> lock(mutex);
    return queued;
}
int BlockingClose(int fd) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [] { return release; });
    closedOn.push_back(std::this_thread::get_id());
    changed.notify_all();
    return close(fd);
}
} // namespace closehooks

TEST_F(SerialPortTest, CloseWithOutputStillQueuedDoesNotBlockTheCaller) {
    PtyPair pty(dev_, "ttyPTY9");
    ASSERT_TRUE(pty.Ok());
    DataPortLogScope scope;
    SetSerialCloseHooks(&closehooks::Queued, &closehooks::BlockingClose);
    {
        std::lock_guard<std::mutex> lock(closehooks::mutex);
        closehooks::queued = 100;
        closehooks::release = false;
        closehooks::closedOn.clear();
    }
    std::unique_ptr<PDataPortRs232Posix> port(new PDataPortRs232Posix(0));
    ASSERT_TRUE(port->OpenPort(PWideString(u"ttyPTY9")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(port->ClosePort());
    // Held, the caller would wait until the hook lets go below: any bound well short of that will do.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(port->IsOpen());
    EXPECT_TRUE(scope.log.Contains(u"ttyPTY9: 100 bytes of output still queued"));
    // The old descriptor is still being closed: the next opener is refused at once, not held.
    std::unique_ptr<PDataPortRs232Posix> again(new PDataPortRs232Posix(0));
    const auto reopen = std::chrono::steady_clock::now();
    EXPECT_FALSE(again->OpenPort(PWideString(u"ttyPTY9")));
    EXPECT_LT(std::chrono::steady_clock::now() - reopen, std::chrono::seconds(5));
    EXPECT_TRUE(scope.log.Contains(u"is still being closed"));
    {
        std::unique_lock<std::mutex> lock(closehooks::mutex);
        EXPECT_TRUE(closehooks::closedOn.empty());
        closehooks::queued = 0;
        closehooks::release = true;
        closehooks::changed.notify_all();
        ASSERT_TRUE(closehooks::changed.wait_for(lock, std::chrono::seconds(5),
                                                 [] { return closehooks::closedOn.size() == 1; }));
        EXPECT_NE(closehooks::closedOn[0], std::this_thread::get_id());
    }
    // Once that close is done the terminal opens again (the closing thread ends just after it).
    bool reopened = false;
    for (int i = 0; i < 500 && !reopened; ++i) {
        reopened = again->OpenPort(PWideString(u"ttyPTY9"));
        if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(reopened);
    // Nothing queued: closed here, on the caller's thread.
    EXPECT_TRUE(again->ClosePort());
    {
        std::lock_guard<std::mutex> lock(closehooks::mutex);
        ASSERT_EQ(closehooks::closedOn.size(), 2u);
        EXPECT_EQ(closehooks::closedOn[1], std::this_thread::get_id());
    }
    SetSerialCloseHooks(nullptr, nullptr);
    // A pseudo-terminal refuses the serial settings; that is no failure worth a line.
    EXPECT_FALSE(scope.log.Contains(u"TIOCSSERIAL"));
}

TEST_F(SerialPortTest, LineParameters) {
    PtyPair pty(dev_, "ttyPTY4");
    ASSERT_TRUE(pty.Ok());
    std::unique_ptr<PDataPortRs232Posix> port(new PDataPortRs232Posix(0));
    ASSERT_TRUE(port->OpenPort(PWideString(u"ttyPTY4")));
    EXPECT_TRUE(port->SetLineParameters(19200, 3, false));
    termios tio;
    char slave[128];
    ASSERT_EQ(ptsname_r(pty.Master(), slave, sizeof slave), 0);
    int fd = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) { // root may open an exclusive terminal a second time; others may not
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
        // Pseudo-terminals drop parity bits, so only speed and size can be checked here.
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        close(fd);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }
    EXPECT_FALSE(port->SetLineParameters(12345, 0, false));
}

} // namespace
