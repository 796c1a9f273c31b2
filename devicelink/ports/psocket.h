// Thin layer over BSD sockets for the network and Bluetooth transports: addresses held as text, one
// socket wrapper whose every operation reports a PSocketStatus, and the adapter and Bluetooth
// device lists. Used by one thread at a time; nothing here locks.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "runtime/pcontainers.h"
#include "runtime/pstring.h"

// Result of every PSocket operation (0 is success).
typedef uint32_t PSocketStatus;
enum : PSocketStatus {
    PSocketOk = 0,
    PSocketErrorQuery = 1,          // an address or service query failed (unmapped error)
    PSocketErrorStartup = 3,        // the socket layer could not be started (never on Linux)
    PSocketErrorNotInitialised = 4, // the socket layer is not started (never on Linux)
    PSocketErrorBadKind = 5,        // kind other than TCP, UDP and Bluetooth
    PSocketErrorCreate = 6,
    PSocketErrorClose = 7,
    PSocketErrorBlockingMode = 8,
    PSocketErrorInProgress = 9, // in progress, already under way, or not finished in time
    PSocketErrorNotConnected = 10,
    PSocketErrorAddress = 12, // the address cannot be converted (or is unspecified for a target)
    PSocketErrorConnect = 13,
    PSocketErrorSend = 14,
    PSocketErrorReceive = 15,
    PSocketErrorWouldBlock = 16,
    PSocketErrorMessageTooLong = 17,
    PSocketErrorConnectionAborted = 18,
    PSocketErrorConnectionReset = 19,
    PSocketErrorHostNotFound = 20,
    PSocketErrorNoBluetoothDevice = 23,
    PSocketErrorNotSupported = 24, // the kernel has no Bluetooth sockets
};

// Maps an errno value of a failed socket call; anything without a code of its own gives `fallback`
// (1 for queries, 14 for sends, 15 for receives).
PSocketStatus MapWsaErrorToPSocketStatus(int error, PSocketStatus fallback);

enum PSocketAddressKind : uint32_t {
    PSocketAddressKindNone = 0,
    PSocketAddressKindIPv4 = 1,
    PSocketAddressKindBracketed = 2, // a host given in square brackets (IPv6); never converted
    PSocketAddressKindBluetooth = 3,
};

// An IPv4 or Bluetooth address as text. Bluetooth text is six two-digit hexadecimal bytes separated
// by ":", most significant first (as the Linux tools print them); the port is then the RFCOMM
// channel in its low 8 bits.
class PSocketAddress {
public:
    PSocketAddress(); // unspecified, empty text, port 0, kind IPv4
    PSocketAddress(const PWideString& host, uint16_t port, uint32_t kind);
    PSocketAddress(const struct sockaddr* address, socklen_t length);
    PSocketAddress(const PSocketAddress& other) = default;
    PSocketAddress& operator=(const PSocketAddress& other) = default;
    virtual ~PSocketAddress();

    const PWideString& GetHost() const { return host_; }
    uint16_t GetPort() const { return port_; }
    uint8_t GetChannel() const { return static_cast<uint8_t>(port_ & 0xFF); }
    uint32_t GetKind() const { return kind_; }
    bool IsUnspecified() const { return unspecified_; }

    // The system form of an IPv4 or Bluetooth address; false for other kinds and for text that is
    // not a dotted IPv4 address (no name is resolved) or a Bluetooth address. An unspecified
    // address converts to "any". Bluetooth channel 0 (a service lookup elsewhere) becomes channel 1.
    bool ToSockaddr(struct sockaddr_storage& out, socklen_t& length) const;

private:
    bool unspecified_;
    PWideString host_;
    uint16_t port_;
    uint32_t kind_;
};

// Owned addresses in order; the destructor deletes them.
class PSocketAddressArray {
public:
    PSocketAddressArray() {}
    ~PSocketAddressArray() { Clear(); }
    PSocketAddressArray(const PSocketAddressArray&) = delete;
    PSocketAddressArray& operator=(const PSocketAddressArray&) = delete;

    void Append(PSocketAddress* address) { items_.Append(address); }                 // takes ownership
    PSocketAddress* GetAt(uint32_t index) const { return *items_.ElementAt(index); } // no bounds check
    uint32_t GetCount() const { return items_.GetCount(); }
    bool IsEmpty() const { return items_.IsEmpty(); }
    void Clear();

private:
    PArray<PSocketAddress*> items_;
};

enum PSocketKind : uint32_t {
    PSocketKindTCP = 1,
    PSocketKindUDP = 2,
    PSocketKindBluetooth = 3, // RFCOMM stream
};

enum PSocketFlags : uint32_t {
    PSocketFlagNonBlocking = 1,
    PSocketFlagRetrySend = 2,    // a send that would block waits and goes on until all is sent
    PSocketFlagRetryReceive = 4, // a receive that would block waits until full (stream) or a datagram
};

class PSocket {
public:
    // A retried send or receive gives up with 16 when it made no progress for this long.
    enum : uint32_t { DefaultRetryStallMs = 10000 };

    PSocket();
    virtual ~PSocket(); // closes
    PSocket(const PSocket&) = delete;
    PSocket& operator=(const PSocket&) = delete;

    PSocketStatus Create(uint32_t kind, uint32_t flags);
    PSocketStatus Close();

    // Starts a connect. A non-blocking connect under way gives 0 without `wait`; with it, the call
    // waits until the connect succeeded or failed.
    PSocketStatus Connect(const PSocketAddress& address, bool wait);
    // Judges a connect under way: 0 connected, 9 not yet (after waiting at most the time-out),
    // 10 failed. Without a connect under way: 0 when the socket is writable, else 10.
    PSocketStatus WaitForConnect();

    PSocketStatus Send(const void* data, uint32_t length, uint32_t& sent);
    PSocketStatus SendTo(const void* data, uint32_t length, uint32_t& sent, const PSocketAddress& address);
    // A stream peer that has closed gives 0 with what was received (possibly nothing).
    PSocketStatus Receive(void* buffer, uint32_t length, uint32_t& received);
    // A datagram larger than the buffer is dropped and gives 17.
    PSocketStatus ReceiveFrom(void* buffer, uint32_t size, uint32_t& received, PSocketAddress* sender);

    // Waits at most the time-out for input (or a closed peer).
    bool IsReadable();
    void SetTimeout(uint32_t ms) { timeout_ = ms; }
    uint32_t GetTimeout() const { return timeout_; }
    // How long a retried send or receive may go without progress (kept across Create and Close).
    void SetRetryStallMs(uint32_t ms) { retryStallMs_ = ms; }

    PSocketStatus GetLocalAddress(PSocketAddress& address);
    PSocketStatus GetPeerAddress(PSocketAddress& address);

    bool SetBlocking(bool blocking);
    bool IsBlocking() const { return (flags_ & PSocketFlagNonBlocking) == 0; }
    bool SetNoDelay(bool noDelay);
    bool SetBroadcast(bool broadcast);

    bool IsOpen() const { return handle_ >= 0; }
    int GetHandle() const { return handle_; }
    uint32_t GetKind() const { return kind_; }
    uint32_t GetFlags() const { return flags_; }
    bool IsConnecting() const { return connecting_; }

private:
    // Waits for writability; the status of the connect as WaitForConnect reports it.
    PSocketStatus JudgeConnect(int waitMs);
    // Waits at most `ms` for the events; true when one of them (or an error) is pending.
    bool WaitFor(short events, uint32_t ms);
    void Reset();

    int handle_;
    uint32_t kind_;
    uint32_t flags_;
    bool connecting_;
    uint32_t timeout_;
    uint32_t retryStallMs_;
};

// One entry per network interface that has an IPv4 address (its first one), in system order; the
// four lists are emptied first. Broadcast is address | ~netmask. 0, or 1 when the list cannot be had.
int EnumNetworkInterfaces(PSocketAddressArray& addresses, PStringArray& names, PSocketAddressArray& netmasks,
                          PSocketAddressArray& broadcasts);

// The Bluetooth devices this machine knows (BlueZ's stored devices, readable by root only on most
// systems); both lists are emptied first. 0, 23 when none is known, 24 when the kernel has no
// Bluetooth sockets.
PSocketStatus EnumBluetoothDevices(PStringArray& addressTexts, PStringArray& names);
