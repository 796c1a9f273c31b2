// Serial data ports. PDataPortRs232 is the portable half (name, identifier, the sorted port list);
// PDataPortRs232Posix is the POSIX terminal transport (ports/serial_posix.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "devicelink/ports/pdataport.h"

class PDataPortRs232 : public PDataPort {
public:
    explicit PDataPortRs232(uint32_t flags) : PDataPort(flags) {}

    DataPortType GetPortType() override { return DataPortTypeRS232; }
    const PWChar* GetPortName() override { return portName_.GetBuffer(); }
    PWideString GetPortIdentifier() override { return portIdentifier_; }

    virtual bool OpenPort(const PWideString& portName) = 0;
    virtual bool ClosePort() = 0;
    // Baud rate, 8 data bits, one stop bit; parity kind 0 even, 1 mark, 3 odd, 4 space, any
    // other none; flowControl selects RTS/CTS handshake. Nothing in the system calls it.
    virtual bool SetLineParameters(uint32_t baudRate, uint32_t parity, bool flowControl) = 0;

    // The present ports, sorted case-sensitively, logged, appended to each list given.
    static void GetValidPortList(PStringArray* names, PStringArray* identifiers);
    // A new open port, or null (the port is deleted when the open fails).
    static PDataPort* CreateFromIdentifier(const PWideString& portName, uint32_t flags);

protected:
    PWideString portName_;
    PWideString portIdentifier_;
};

class PDataPortRs232Posix : public PDataPortRs232 {
public:
    explicit PDataPortRs232Posix(uint32_t flags);
    ~PDataPortRs232Posix() override;

    // A terminal that hangs up (end of file, EIO, POLLHUP: the device was unplugged) latches the
    // port's failure (HasFailed); reads and writes then fail at once.
    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) override;
    bool WriteBytes(const uint8_t* data, uint32_t length) override;
    void FlushPort() override;

    // Opens <device root>/<name>: not a controlling terminal, exclusive (flock and TIOCEXCL), raw
    // for reading (no echo, no line editing, signals, character translation or software flow
    // control; reads never block); speed, data bits, parity, stop bits and the hardware handshake
    // stay as the system has them.
    bool OpenPort(const PWideString& portName) override;
    // Never blocks the caller on output the device has not taken: the output queue is flushed,
    // the driver's closing wait is set to none where the driver allows it, and a descriptor that
    // still has output queued (a driver whose flush does not reach its own queue) is closed on a
    // thread of its own. The terminal's lock and exclusive flag are released first either way.
    // Until such a close returns, opening the terminal again fails at once: the kernel would hold
    // the open until the close is done.
    bool ClosePort() override;
    bool SetLineParameters(uint32_t baudRate, uint32_t parity, bool flowControl) override;

    bool IsOpen() const { return fd_ >= 0; }

    // Ports named in the tty class directory that have a device behind them, minus serial-core
    // placeholders whose "type" reads 0. Unsorted.
    static PStringArray EnumValidPorts();

    // A write waits at most this long for the terminal to take every byte.
    static const uint32_t WriteBudgetMs = 50;

private:
    int fd_;
    std::string devicePath_; // what OpenPort opened
};

// Where serial ports are found: the tty class directory (default "/sys/class/tty") and the device
// directory (default "/dev"). Tests point them at a tree of their own; null or empty restores the
// default. Set them while no serial port is being enumerated or opened.
void SetSerialPortRoots(const char* ttyClassDir, const char* deviceDir);
// Test seam for the end of ClosePort: `queuedOutput` gives the bytes still queued for output
// (default: TIOCOUTQ), `closer` closes the descriptor (default: close). Null restores a default.
// Set them while no serial port is open.
void SetSerialCloseHooks(int (*queuedOutput)(int fd), int (*closer)(int fd));
std::string GetSerialTtyClassDir();
std::string GetSerialDeviceDir();
