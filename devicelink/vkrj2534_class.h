// The device object: the one link to the display controller. It owns the current data port, frames
// requests, gathers received bytes in a queue, cuts them into packets and matches, retries and
// classifies responses. Used only under the library lock, one caller at a time.
//
// Time-outs, stopwatches and sleeps go through the runtime clock (PGetMonotonicMs, PSleep), so a
// test with a PVirtualClock and a data port that waits by PSleep runs every failure path in
// virtual time.
#pragma once

#include <cstdint>

#include "devicelink/ports/pdataport.h"
#include "devicelink/vkrj2534_packet.h"
#include "devicelink/vkrj2534_types.h"
#include "runtime/pcontainers.h"
#include "runtime/pfile.h"
#include "runtime/pstring.h"

// A channel opened on the device; nothing in the system opens one.
struct VKRJ2534ConnectedChannel {
    uint32_t ChannelID;
};

class VKRJ2534Class {
public:
    enum : uint32_t {
        SendBufferSize = CommandPacketMaxSize,
        ReadChunkSize = 512,       // bytes per read from the data port
        StaleReceiveMs = 2000,     // an unfinished packet older than this is dropped
        WriteAttempts = 5,         // writes per send
        WriteRetryDelayMs = 500,   // sleep after each failed write
        RequestAttempts = 3,       // sends per request
        MinimumRetryDelayMs = 500, // sleep after a transmission error (at least)
        FirstSequenceNumber = 1,
        LastSequenceNumber = 0x7FFF,
    };

    VKRJ2534Class();
    virtual ~VKRJ2534Class();
    VKRJ2534Class(const VKRJ2534Class&) = delete;
    VKRJ2534Class& operator=(const VKRJ2534Class&) = delete;

    // ---- Logging -----------------------------------------------------------------------------
    void SetLogSink(LogSinkCallback callback, uintptr_t userData, bool verbose);
    // True when a sink is set and the log filter wants lines now: ask before building a text.
    bool IsLogEnabled() const { return logSink_ != nullptr && LogLinesWanted(); }
    // printf-style, as the runtime formats ("%s" takes a UTF-16 text); one sink call per line.
    // Nothing is formatted unless IsLogEnabled.
    void LogMessage(const PWChar* format, ...);
    void ClearLastErrorDescription() { lastErrorDescription_.Clear(); }
    void SetLastErrorDescription(const PWideString& text) { lastErrorDescription_ = text; }
    const PWideString& GetLastErrorDescription() const { return lastErrorDescription_; }
    // Verbose only.
    void DumpPassThruMsg(const PASSTHRU_MSG* message);

    // ---- Session -----------------------------------------------------------------------------
    // Back to the not-open state: port deleted, queue cleared, counters and device texts reset;
    // the log sink stays.
    void ResetSession();
    bool IsConnectedChannel(uint32_t channelId) const;

    // ---- Data port ---------------------------------------------------------------------------
    // Installs a port (owned from now on; null deletes the current one). The receive queue is
    // cleared on every change, so bytes from an earlier port never mix into the new one's replies.
    void SetDataPort(PDataPort* port);
    void DeleteDataPort() { SetDataPort(nullptr); }
    PDataPort* GetDataPort() const { return dataPort_; }

    // ---- Receive side ------------------------------------------------------------------------
    bool ReadDataPortIntoReceiveQueue(uint32_t timeoutMs);
    bool IsCommandPacketInReceiveQueue();
    bool ExtractCommandPacketFromReceiveQueue();
    const CommandPacket* ReceiveByteProtocolCommandPacket(uint32_t timeoutMs);
    // Bytes waiting in the receive queue (for tests and diagnostics).
    uint32_t GetReceiveQueueSize();
    // Appends bytes as if read from the port now (tests, and transports that push).
    bool AppendToReceiveQueue(const uint8_t* data, uint32_t length);

    // ---- Send side ---------------------------------------------------------------------------
    bool BuildByteProtocolCommandSendBuffer(uint16_t command, const uint8_t* data, uint32_t length,
                                            uint32_t packetType);
    bool SendByteProtocolCommandBuffer();
    // Frames, sends and waits for the matching response: three attempts, each waiting up to
    // responseTimeoutMs. The result points at the last received packet, valid until the next
    // request; null when no valid response came (the log says why).
    const CommandPacket* SendByteProtocolCommand(uint16_t command, const uint8_t* data, uint32_t length,
                                                 uint32_t packetType, uint32_t responseTimeoutMs);

    const uint8_t* GetSendBuffer() const { return sendBuffer_; }
    uint32_t GetFramedLength() const { return framedLength_; }
    uint16_t GetFramedSequenceNumber() const { return framedSequenceNumber_; }
    uint16_t GetNextSequenceNumber() const { return nextSequenceNumber_; }
    void SetNextSequenceNumber(uint16_t value) { nextSequenceNumber_ = value; }
    const CommandPacket& GetLastReceivedPacket() const { return lastReceivedPacket_; }

    // ---- Device search, discovery and connection (vkrj2534_search.cpp, vkrj2534_session.cpp) --
    // The session operations behind the entry points. pName is only logged.
    J2534Status PassThruOpen(const void* pName, uint32_t* pDeviceID, uint32_t TargetDeviceType);
    J2534Status PassThruClose(uint32_t DeviceID);
    J2534Status PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                    char* pApiVersion);
    J2534Status PassThruGetLastError(char* pErrorDescription);
    J2534Status PingDevice(uint32_t DeviceID);
    // The ping without a device id check (the open and the firmware reflash).
    bool InternalPingDevice();
    // On success the object holds a data port on which DISCOVER succeeded. Follows the search
    // configuration in force (vkrj2534_search.h).
    bool FindDataPortWithDiscoverableDevice(bool bVerifyDeviceType, uint32_t TargetDeviceType);
    // DISCOVER on the current data port.
    bool DiscoverDevice(bool bVerifyDeviceType, uint32_t TargetDeviceType);
    // SYNCHRONIZE; on success the protocol revision is 1 and the next sequence number 1.
    bool SynchronizeDevice();
    bool CollectDeviceInformation();
    bool ReadDeviceInfo_FirmwareVersion(PNarrowString& firmwareVersion);
    bool ReadDeviceInfo_ProductInfo(PNarrowString& manufacturerName, PNarrowString& productName,
                                    PNarrowString& modelNumber, PNarrowString& serialNumber,
                                    PNarrowString& hardwareId, uint32_t& deviceType);
    bool IsValidDeviceTypeForTarget(uint32_t deviceType, uint32_t TargetDeviceType);
    // One candidate each: the port becomes the object's data port when DISCOVER succeeds on it.
    bool OpenUdpDataPort(const PWideString& address, bool bVerifyDeviceType, uint32_t TargetDeviceType);
    bool OpenWinUsbDataPort(bool bVerifyDeviceType, uint32_t TargetDeviceType);
    bool OpenUsbHidDataPort(bool bVerifyDeviceType, uint32_t TargetDeviceType);
    bool OpenRs232DataPort(const PWideString& portName, bool bVerifyDeviceType, uint32_t TargetDeviceType);

    // ---- I/O controls (vkrj2534_ioctl.cpp, vkrj2534_channel_ioctl.cpp) -----------------------
    J2534Status PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
    // ---- End of the search, session and I/O controls -----------------------------------------

    // ---- Session state read and written by the search and the entry points --------------------
    uint32_t ProtocolRevision;
    bool IsOpen;
    uint32_t DeviceID;
    PNarrowString FirmwareVersion;
    PNarrowString ManufacturerName;
    PNarrowString ProductName;
    PNarrowString ModelNumber;
    PNarrowString SerialNumber;
    PNarrowString HardwareId;
    uint32_t DeviceType;

    // ---- Boot loader commands (firmware reflash; defined in vkrj2534_reflash_commands.cpp) ------
    // One sequenced request each; true when a matching response arrived.
    bool EnterBootLoaderMode(uint8_t bootLoaderMode); // 1 asks for the main boot loader, 0 for any
    bool ExitBootLoaderMode();
    bool BeginFirmwareReflash();
    bool DownloadFirmwareFlashHex(const uint8_t* data, uint32_t length); // at most 512 bytes
    bool EndFirmwareReflash();
    // The mode byte and, in a boot loader (0x01 or 0x81), its major and minor version; the
    // outputs are 0 unless the reply says otherwise. True for any valid reply, whatever the mode.
    bool GetBootLoaderMode(uint8_t* mode, uint8_t* majorVersion, uint8_t* minorVersion);
    // ---- End of the boot loader commands ------------------------------------------------------

private:
    // After a refused PASS_THRU_OPEN: true when the device says it runs a boot loader.
    bool AnswersFromBootLoader();
    void ClearReceiveQueue();
    void LogExtractedPacket();
    // Opens one candidate identifier (the common part of the Open*DataPort operations).
    bool OpenCandidateDataPort(const PWideString& identifier, bool bVerifyDeviceType,
                               uint32_t TargetDeviceType);
    // Device-level and channel-level I/O control handlers (H is the handler's log name).
    J2534Status PassThruIoctl_VKR_GetDeviceInfo(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                void* pOutput);
    J2534Status PassThruIoctl_VKR_GetUserDataStorageInfo(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                         void* pOutput);
    J2534Status PassThruIoctl_VKR_UserDataItemXXX(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                  void* pOutput);
    J2534Status PassThruIoctl_VKR_GetOrvaneInfo(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                void* pOutput);
    J2534Status PassThruIoctl_VKR_GetOrvaneDisplayInfo(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                       void* pOutput);
    J2534Status PassThruIoctl_VKR_GetOrvanePidInfo(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                   void* pOutput);
    J2534Status PassThruIoctl_VKR_GetOrvaneDefaultPageDefinition(uint32_t ChannelID, uint32_t IoctlID,
                                                                 void* pInput, void* pOutput);
    J2534Status PassThruIoctl_VKR_ReformatUserDataStorageArea(uint32_t ChannelID, uint32_t IoctlID,
                                                              void* pInput, void* pOutput);
    J2534Status PassThruIoctl_ReadVBatt(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
    J2534Status PassThruIoctl_ReadProgVoltage(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                              void* pOutput);
    J2534Status PassThruIoctl_GetConfig(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
    J2534Status PassThruIoctl_SetConfig(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
    J2534Status PassThruIoctl_FiveBaudInit(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
    J2534Status PassThruIoctl_FastInit(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
    J2534Status PassThruIoctl_ClearTxBuffer(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                            void* pOutput);
    J2534Status PassThruIoctl_ClearRxBuffer(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                            void* pOutput);
    J2534Status PassThruIoctl_ClearPeriodicMsgs(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                void* pOutput);
    J2534Status PassThruIoctl_ClearMsgFilters(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                              void* pOutput);
    J2534Status PassThruIoctl_ClearFunctMsgLookupTable(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                       void* pOutput);
    J2534Status PassThruIoctl_Clear_Common(const PWChar* H, uint32_t ChannelID, uint32_t IoctlID);
    J2534Status PassThruIoctl_AddToFunctMsgLookupTable(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                       void* pOutput);
    J2534Status PassThruIoctl_DeleteFromFunctMsgLookupTable(uint32_t ChannelID, uint32_t IoctlID,
                                                            void* pInput, void* pOutput);
    J2534Status PassThruIoctl_VKR_GetJ1850Stats(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                void* pOutput);
    J2534Status PassThruIoctl_VKR_GetCANStats(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                              void* pOutput);

    LogSinkCallback logSink_;
    uintptr_t logUserData_;
    bool verbose_;
    PDataPort* dataPort_;
    PFileMemoryBuffer receiveQueue_;
    uint64_t lastReceiveTimeMs_; // monotonic clock
    CommandPacket lastReceivedPacket_;
    uint8_t sendBuffer_[SendBufferSize];
    uint32_t framedLength_;
    uint16_t framedSequenceNumber_;
    uint16_t nextSequenceNumber_;
    PArray<void*> connectedChannels_; // owned VKRJ2534ConnectedChannel records
    PWideString lastErrorDescription_;
};
