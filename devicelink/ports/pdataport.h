// The data port: one open byte channel to the device, the process-wide data-port log sink with the
// SENT/RECV dumps, and the factory that turns a transport identifier into an open port.
//
// What a transport must implement (every class derives from PDataPort):
//
//   GetPortType        its DataPortType.
//   GetPortName        its display name; the text is owned by the port and lives as long as it.
//   GetPortIdentifier  an identifier that CreateDataPort accepts and that opens the same port.
//   ReadBytes          waits at most about timeoutMs for input; true with 1..maximum bytes in the
//                      buffer and their number in *count; false when nothing came in time or the
//                      port failed (*count is 0 then). timeoutMs 0 takes what is already there
//                      without waiting. A stream socket whose peer has closed latches the failure
//                      (below) instead of returning true with nothing. Waits on real I/O use the real clock
//                      (poll and the like); a transport that waits by sleeping uses PSleep and measures with
//                      PStopwatch, so it follows the runtime's clock hook.
//   ReadByte           ReadBytes for one byte (PDataPort does this; a transport need not).
//   WriteBytes         true only when every byte has been handed to the transport; a write never
//                      blocks without bound (each transport names its limit).
//   WriteByte          WriteBytes for one byte (PDataPort does this; a transport need not).
//   FlushPort          drops input that has arrived but not been read (and whatever else the
//                      transport says).
//   OpenPort (...)     declared by the transport itself, with its own arguments, after the
//                      PDataPort operations; fails on a port that is already open.
//   ClosePort ()       declared by the transport itself; true, also on a closed port; every
//                      transport's destructor calls it.
//
// A transport logs its failures through DataPortLog, one line per failure, naming the call that
// failed and why (for example "connect() failed. errno = %d (%s).\n"); a text that ends in "\n"
// is passed on with it. Nothing is formatted while no sink is set (DataPortLogEnabled).
// No failure throws: every operation reports false.
//
// A failure the port cannot come back from (the device was unplugged, the line hung up) is
// latched with LatchFailure and logged once, when it happens. From then on reads and writes fail
// at once and quietly, and HasFailed tells the device object to stop waiting on the port: a
// vanished device fails every call at once, so a caller that kept asking would only spin.
//
// A port is used by one thread at a time (the device object's caller, under the library lock).
#pragma once

#include <atomic>
#include <cstdint>

#include "devicelink/vkrj2534_types.h"
#include "runtime/pcontainers.h"
#include "runtime/pstring.h"

enum DataPortType : uint32_t {
    DataPortTypeRS232 = 1,
    DataPortTypeTCP = 2,
    DataPortTypeUDP = 3,
    DataPortTypeBluetooth = 6,
    DataPortTypeUsbHid = 8,
    DataPortTypeWinUsb = 10,
};

// Port flags, fixed at construction. Every caller in the system passes 0.
enum : uint32_t {
    // Asynchronous I/O disabled (the serial transport only notes it).
    DataPortFlagNoAsyncIo = 0x1,
    // The factory reads "androidbluetooth://" as "bluetoothsocket://".
    DataPortFlagAndroidBluetooth = 0x2,
};

// ---- Data-port log sink ------------------------------------------------------------------------
// One sink for every data port. Set it before ports exist; a null callback switches logging off.
void SetDataPortLogSink(LogSinkCallback callback, uintptr_t userData);
// True when a sink is set and the log filter wants lines now: ask before building a text.
bool DataPortLogEnabled();
// The filter asked before any line of the device link (the device object's too) is formatted;
// null passes every line. Any thread.
void SetLogFilter(LogFilterCallback filter);
// The filter's answer (true without a filter).
bool LogLinesWanted();
// printf-style (PWideString::FormatV: "%s" takes a UTF-16 text, "%hs" an 8-bit one); one call of
// the sink per call. Formats nothing without a sink.
void DataPortLog(const PWChar* format, ...);

// ---- PDataPort -----------------------------------------------------------------------------------
class PDataPort {
public:
    explicit PDataPort(uint32_t flags);
    virtual ~PDataPort();
    PDataPort(const PDataPort&) = delete;
    PDataPort& operator=(const PDataPort&) = delete;

    virtual DataPortType GetPortType() = 0;
    virtual const PWChar* GetPortName() = 0;
    virtual PWideString GetPortIdentifier() = 0;
    // True only when one byte came.
    virtual bool ReadByte(uint8_t* byte, uint32_t timeoutMs);
    virtual bool WriteByte(uint8_t byte);
    virtual bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) = 0;
    virtual bool WriteBytes(const uint8_t* data, uint32_t length) = 0;
    virtual void FlushPort() = 0;

    uint32_t GetFlags() const { return flags_; }
    // True once the port has latched a failure it cannot recover from; cleared by ClosePort.
    bool HasFailed() const { return failed_.load(std::memory_order_acquire); }

    // ReadBytes / WriteBytes / FlushPort with the packet dumps of the log.
    bool ReadData(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs);
    bool WriteData(const uint8_t* data, uint32_t length);
    void FlushData();

    // Up to 32 bytes on one line, more as a header, HexDumpLines and a total line.
    void DumpSentData(const uint8_t* data, uint32_t length);
    void DumpReceivedData(const uint8_t* data, uint32_t length);
    // One line per 16 bytes: offset, hex cells, character cells.
    void HexDumpLines(const uint8_t* data, uint32_t length);

    // Appends the serial ports present (the only enumerable ports) to each list given; names and
    // identifiers are the same texts, sorted case-sensitively.
    static void EnumDataPorts(PStringArray* names, PStringArray* identifiers);

protected:
    // Any thread. True only for the call that latched the failure: that caller logs why.
    bool LatchFailure() { return !failed_.exchange(true, std::memory_order_acq_rel); }
    void ClearFailure() { failed_.store(false, std::memory_order_release); }

private:
    void DumpData(const char16_t* direction, const uint8_t* data, uint32_t length);

    uint32_t flags_;
    std::atomic<bool> failed_{false};
};

// A new Port made with the flags and opened with the arguments (its OpenPort); null, the port
// deleted, when the open fails.
template <class Port, class... OpenArgs>
PDataPort* OpenNewDataPort(uint32_t flags, const OpenArgs&... args) {
    Port* port = new Port(flags);
    if (!port->OpenPort(args...)) {
        delete port;
        return nullptr;
    }
    return port;
}

// ---- Factory -------------------------------------------------------------------------------------
// Which transport an identifier names, and its fields (read by position).
enum DataPortIdentifierKind : uint32_t {
    DataPortIdentifierInvalid = 0,
    DataPortIdentifierSerial,
    DataPortIdentifierTcp,
    DataPortIdentifierUdp,
    DataPortIdentifierBluetooth,
    DataPortIdentifierUsbHid,
    DataPortIdentifierWinUsb,
};

// Host kinds of "tcp://" and "udp://" (the socket address kinds): IPv4 text, or a host that was
// given in brackets.
enum : uint32_t {
    DataPortHostIPv4Text = 1,
    DataPortHostBracketed = 2,
};

struct DataPortIdentifier {
    DataPortIdentifierKind kind = DataPortIdentifierInvalid;
    PWideString name;          // serial: the port name; Bluetooth: the address text
    PWideString host;          // TCP/UDP: host text without brackets (may be empty)
    uint32_t hostKind = 0;     // TCP/UDP: DataPortHostIPv4Text or DataPortHostBracketed
    uint16_t port = 0;         // TCP/UDP
    uint16_t vendorId = 0;     // USB
    uint16_t productId = 0;    // USB
    PWideString interfaceGuid; // WinUSB: the GUID text in braces, as given
    uint32_t instance = 0;     // USB: 0 when absent
};

// The pure half of the factory: parses an identifier (with the flags' prefix substitution)
// without touching any device. False (kind Invalid) when no rule accepts it: an unknown prefix,
// a serial name that could name a path (it holds "/" or "..", or characters other than
// A-Z a-z 0-9 . _ -), a port above 65535, USB ids above 0xFFFF, a USB identifier without
// "VID_" or "PID_".
bool ParseDataPortIdentifier(const PWChar* identifier, uint32_t flags, DataPortIdentifier* out);

// A new open port that the caller owns and deletes, or null. Logs nothing itself; the transports
// log why an open failed.
PDataPort* CreateDataPort(const PWChar* identifier, uint32_t flags);
inline PDataPort* CreateDataPort(const PWideString& identifier, uint32_t flags) {
    return CreateDataPort(identifier.GetBuffer(), flags);
}

// Test seam: a hook asked before the factory's own rules. A non-null result is the port; null
// lets the factory go on. Install before ports are created; null removes it.
typedef PDataPort* (*DataPortCreateHook)(void* context, const PWChar* identifier, uint32_t flags);
void SetDataPortCreateHook(DataPortCreateHook hook, void* context);
