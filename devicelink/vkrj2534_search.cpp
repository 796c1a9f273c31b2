// The device search: discovery broadcast over UDP, WinUSB, USB HID and serial candidates, and the
// DISCOVER handshake on each candidate port.
#include <poll.h>

#include <cstring>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/ports/pdataport_winusb.h"
#include "devicelink/ports/psocket.h"
#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_search.h"
#include "runtime/psystem.h"

namespace dev = orvane::device;

namespace {

// The search's overall time limit; serial candidates still waiting can keep it running past this.
const uint32_t kSearchTimeoutMs = 5500;
// Minimum time between two rounds of UDP broadcasts.
const uint32_t kBroadcastIntervalMs = 1000;
// How long DiscoverDevice waits for each candidate's answer.
const uint32_t kDiscoverTimeoutMs = 500;
// Revision, comm types and device type, three 32-bit fields; the texts after them are optional.
const uint32_t kDiscoverMinimumData = 12;

// Four uppercase hex digits; for example, 0x0002 gives "0002".
PWideString HexId(uint16_t value) {
    PWideString text;
    text.Format(u"%04X", value);
    return text;
}

// "winusb://VID_F0AB&PID_xxxx&DevIntGuid_{...}" and "vkrusbhid://VID_F0AB&PID_xxxx".
PWideString WinUsbIdentifier(uint16_t productId) {
    PWideString text;
    text.Format(u"winusb://VID_%hs&PID_%s&DevIntGuid_%hs", dev::kUsbVendorIdText,
                HexId(productId).GetBuffer(), dev::kWinUsbInterfaceGuidText);
    return text;
}
PWideString UsbHidIdentifier(uint16_t productId) {
    PWideString text;
    text.Format(u"vkrusbhid://VID_%hs&PID_%s", dev::kUsbVendorIdText, HexId(productId).GetBuffer());
    return text;
}

// Application product IDs are tried only for these targets; boot loader IDs are tried for any
// target.
bool IsKnownTarget(uint32_t target) {
    return target == dev::kTargetAnyDevice || target == dev::kTargetAnyMakerDevice ||
           target == dev::kDeviceTypeDisplayController;
}

// A fixed-width Latin-1 text of the DISCOVER answer, as wide text.
PWideString DiscoverText(const std::vector<uint8_t>& data, uint32_t offset) {
    // The zero fill keeps the text terminated. A text that does not fit whole in the reply (offset
    // + 32 bytes) comes back empty rather than cut short.
    char buffer[33] = {0};
    if (data.size() >= offset + 32) std::memcpy(buffer, data.data() + offset, 32);
    return PLatin1ToWideString(buffer);
}

// ---- UDP discovery ---------------------------------------------------------------------------------

bool InitUdpBroadcast(VKRJ2534Class& device, PSocket& socket) {
    // Non-blocking, so the receive in PerformUdpBroadcastWorker can be tried on every pass without
    // stalling the loop.
    const PSocketStatus status = socket.Create(PSocketKindUDP, PSocketFlagNonBlocking | PSocketFlagRetrySend);
    if (status != PSocketOk) {
        device.LogMessage(u"InitUdpBroadcast() Socket creation failed. Status = %u", status);
        return false;
    }
    // A failure to enable broadcast mode is only logged: the socket is kept open and the function
    // still returns true.
    if (!socket.SetBroadcast(true)) {
        device.LogMessage(u"InitUdpBroadcast() Failed to enable broadcast mode.");
        return true;
    }
    device.LogMessage(u"InitUdpBroadcast() Broadcast socket created.");
    return true;
}

bool SendUdpBroadcastPacket(VKRJ2534Class& device, PSocket& socket, const PWideString& address,
                            uint16_t port) {
    uint8_t packet[dev::kDiscoveryBroadcastSize];
    BuildDiscoveryBroadcast(packet);
    // The text is read as a dotted IPv4 address; no name is resolved.
    const PSocketAddress target(address, port, PSocketAddressKindIPv4);
    uint32_t sent = 0;
    // A socket that never opened gives a not-connected status, which is logged like any failed
    // send.
    PSocketStatus status = socket.IsOpen() ? socket.SendTo(packet, sizeof(packet), sent, target)
                                           : static_cast<PSocketStatus>(PSocketErrorNotConnected);
    // A partial send counts as a failure. The caller ignores the result, so the other targets are
    // still sent to.
    if (status != PSocketOk || sent != sizeof(packet)) {
        device.LogMessage(u"SendUdpBroadcastPacket() Socket send failed. Status = %u BytesSent = %u", status,
                          sent);
        return false;
    }
    device.LogMessage(u"SendUdpBroadcastPacket() Broadcast packet sent.");
    return true;
}

// One receive; true with the sender's address text appended to the responders for a new answer.
bool PerformUdpBroadcastWorker(VKRJ2534Class& device, PSocket& socket, PStringArray& responders) {
    // Reads at most one datagram per call, so each pass of the search handles no more than one
    // answer.
    if (!socket.IsOpen()) return false;
    uint8_t datagram[dev::kUdpMaxDatagram];
    uint32_t received = 0;
    PSocketAddress sender;
    if (socket.ReceiveFrom(datagram, sizeof(datagram), received, &sender) != PSocketOk) return false;
    if (!IsAcceptedDiscoveryAnswer(datagram, received)) return false;
    // Each host is accepted once: repeat answers to later broadcasts are dropped, so a responder
    // that failed the handshake is not tried again.
    if (sender.GetHost().IsEmpty() || responders.Find(sender.GetHost().GetBuffer())) return false;
    device.LogMessage(u"PerformUdpBroadcastWorker() Found device at address %s!",
                      sender.GetHost().GetBuffer());
    responders.Append(sender.GetHost());
    return true;
}

// Waits at most ms for a discovery answer, or simply lets the time pass when there is no socket.
// Under a replaced clock the wait is a sleep of that clock, so virtual time moves on.
void WaitForDiscoveryInput(PSocket& socket, uint32_t ms) {
    // Zero means the deadline has passed, so there is nothing to wait for.
    if (ms == 0) return;
    if (socket.IsOpen()) {
        pollfd fd = {socket.GetHandle(), POLLIN, 0};
        // Under the hooked clock, poll only checks for data without waiting. With nothing ready,
        // the wait becomes PSleep, so the replaced clock sees the time pass.
        if (PIsClockHooked()) {
            if (poll(&fd, 1, 0) > 0) return;
        } else {
            // A real wait that ends early when a datagram arrives; whether or not one arrived, the
            // loop checks the socket on its next pass.
            poll(&fd, 1, static_cast<int>(ms));
            return;
        }
    }
    PSleep(ms);
}

} // namespace

// ---- Pure helpers ----------------------------------------------------------------------------------

void BuildDiscoveryBroadcast(uint8_t out[18]) {
    // Zero-filled first, so the sequence number and flags stay 0.
    std::memset(out, 0, dev::kDiscoveryBroadcastSize);
    out[0] = dev::kStartOfFrame0;
    out[1] = dev::kStartOfFrame1;
    // The length field covers the whole 18 bytes: the 12-byte header, 4 data bytes and the 2-byte
    // CRC.
    WriteBigEndian16(out + 2, static_cast<uint16_t>(dev::kDiscoveryBroadcastSize));
    // Sequence number and flags stay 0.
    out[8] = dev::kAddressHost;
    out[9] = dev::kAddressBroadcast;
    WriteBigEndian16(out + 10, dev::CommandCode::DISCOVER);
    // The data is the 32-bit value 1, the same first field that DiscoverDevice sends.
    WriteBigEndian32(out + 12, 1);
    // The CRC covers everything before it and is stored big-endian, as in a framed command packet.
    WriteBigEndian16(out + 16, ComputeCrc16(out, 16));
}

bool IsAcceptedDiscoveryAnswer(const uint8_t* data, uint32_t length) {
    // The minimum length is checked before any byte is read, which keeps the CRC read at length −
    // 2 inside the buffer.
    if (!data || length < dev::kDiscoveryAnswerMinSize || length > dev::kUdpMaxDatagram) return false;
    if (ComputeCrc16(data, length - 2) != ReadBigEndian16(data + length - 2)) return false;
    // Bytes 4–5 must be flags 0x8000 and bytes 10–11 must be command 0x0001. The CRC is checked
    // first, so a corrupt datagram is rejected before these fields are read.
    return data[0] == dev::kStartOfFrame0 && data[1] == dev::kStartOfFrame1 && data[4] == 0x80 &&
           data[5] == 0x00 && data[10] == 0x00 && data[11] == 0x01;
}

// ---- The search ------------------------------------------------------------------------------------

bool VKRJ2534Class::FindDataPortWithDiscoverableDevice(bool bVerifyDeviceType, uint32_t TargetDeviceType) {
    LogMessage(u"FindDataPortWithDiscoverableDevice() bVerifyDeviceType = %d TargetDeviceType = 0x%08x",
               bVerifyDeviceType ? 1 : 0, TargetDeviceType);
    // Any data port left from before is deleted, so each search starts with no port installed.
    if (GetDataPort()) {
        LogMessage(u"ERROR: FindDataPortWithDiscoverableDevice() called with non-NULL existing data port.");
        DeleteDataPort();
    }
    const VKRJ2534SearchConfig config = VKRJ2534GetSearchConfig();

    // Kept in step with serialIdentifiers: both are filled together and lose their first entry
    // together below.
    PStringArray serialNames;
    PStringArray serialIdentifiers;
    if (config.UseSerial) {
        if (config.EnumerateSerialPorts) {
            PDataPort::EnumDataPorts(&serialNames, &serialIdentifiers);
        } else {
            // A configured list serves as both names and identifiers, so each port is logged as
            // its own name.
            serialNames = config.SerialPorts;
            serialIdentifiers = config.SerialPorts;
        }
    }
    LogMessage(u"FindDataPortWithDiscoverableDevice() Found %u RS232/COM data ports:",
               serialIdentifiers.GetCount());
    for (uint32_t i = 0; i < serialIdentifiers.GetCount(); ++i)
        LogMessage(u"%s: %s", serialIdentifiers.GetAt(i)->GetBuffer(), serialNames.GetAt(i)->GetBuffer());

    PSocketAddressArray addresses, netmasks, broadcasts;
    PStringArray interfaceNames;
    if (config.UseUdp && config.BroadcastToInterfaces) {
        if (EnumNetworkInterfaces(addresses, interfaceNames, netmasks, broadcasts) != 0)
            LogMessage(u"FindDataPortWithDiscoverableDevice() Failed to get network interface addresses!");
    }
    LogMessage(u"FindDataPortWithDiscoverableDevice() Found %u network interfaces:",
               interfaceNames.GetCount());
    for (uint32_t i = 0; i < interfaceNames.GetCount(); ++i)
        LogMessage(u"%s - Address: %s Netmask: %s Broadcast: %s", interfaceNames.GetAt(i)->GetBuffer(),
                   addresses.GetAt(i)->GetHost().GetBuffer(), netmasks.GetAt(i)->GetHost().GetBuffer(),
                   broadcasts.GetAt(i)->GetHost().GetBuffer());

    // The all-hosts address comes first, then each interface's broadcast address, then the
    // configured extra targets.
    PStringArray targets;
    if (config.UseUdp) {
        if (config.BroadcastToAllHosts) targets.Append(u"255.255.255.255");
        for (uint32_t i = 0; i < broadcasts.GetCount(); ++i)
            targets.Append(broadcasts.GetAt(i)->GetHost());
        targets.Append(config.ExtraBroadcastTargets);
    }

    PSocket socket;
    // Its result is ignored: a socket that failed to open just makes every send and receive fail.
    if (config.UseUdp) InitUdpBroadcast(*this, socket);

    PStringArray responders;
    PStopwatch searchClock;
    PStopwatch broadcastClock;
    searchClock.Start();
    broadcastClock.Start();
    for (bool firstPass = true;; firstPass = false) {
        // The time limit ends the search only once the serial list is empty, so every serial
        // candidate gets its handshake even after 5500 ms.
        if (searchClock.GetElapsedMs() >= kSearchTimeoutMs && serialIdentifiers.IsEmpty()) return false;

        // The first pass always broadcasts; after that, a new round goes out once at least 1000 ms
        // have passed since the last one.
        if (config.UseUdp && (firstPass || broadcastClock.GetElapsedMs() >= kBroadcastIntervalMs)) {
            for (uint32_t i = 0; i < targets.GetCount(); ++i)
                SendUdpBroadcastPacket(*this, socket, *targets.GetAt(i), config.UdpPort);
            broadcastClock.Restart();
        }

        if (config.UseUdp && PerformUdpBroadcastWorker(*this, socket, responders)) {
            // Only the responder just added is tried; if its handshake fails, the search goes on.
            if (OpenUdpDataPort(*responders.GetLast(), bVerifyDeviceType, TargetDeviceType)) return true;
        }

        // WinUSB and USB HID are tried on the first pass only.
        if (firstPass) {
            if (config.UseWinUsb && OpenWinUsbDataPort(bVerifyDeviceType, TargetDeviceType)) return true;
            if (config.UseUsbHid && OpenUsbHidDataPort(bVerifyDeviceType, TargetDeviceType)) return true;
        }

        if (!serialIdentifiers.IsEmpty()) {
            // Copied before RemoveFirst, which would otherwise invalidate the reference.
            const PWideString portName = *serialIdentifiers.GetFirst();
            serialIdentifiers.RemoveFirst();
            serialNames.RemoveFirst();
            if (OpenRs232DataPort(portName, bVerifyDeviceType, TargetDeviceType)) return true;
            // Skips the wait, so serial ports are tried one per pass without pausing.
            continue;
        }

        // Nothing else to try before the next broadcast or the end of the search: wait for an
        // answer instead of spinning.
        uint32_t wait = searchClock.GetRemainingMs(kSearchTimeoutMs);
        if (config.UseUdp) {
            const uint32_t untilBroadcast = broadcastClock.GetRemainingMs(kBroadcastIntervalMs);
            if (untilBroadcast < wait) wait = untilBroadcast;
        }
        // Example: 1200 ms left in the search and 300 ms to the next broadcast give a wait of 300
        // ms.
        WaitForDiscoveryInput(socket, wait);
    }
}

bool VKRJ2534Class::OpenCandidateDataPort(const PWideString& identifier, bool bVerifyDeviceType,
                                          uint32_t TargetDeviceType) {
    // DiscoverDevice talks through the device's own data port, so the candidate is installed
    // first. A failed handshake deletes it, so a failed candidate leaves no data port installed.
    PDataPort* port = CreateDataPort(identifier, 0);
    if (!port) return false;
    SetDataPort(port);
    if (DiscoverDevice(bVerifyDeviceType, TargetDeviceType)) return true;
    DeleteDataPort();
    return false;
}

bool VKRJ2534Class::OpenUdpDataPort(const PWideString& address, bool bVerifyDeviceType,
                                    uint32_t TargetDeviceType) {
    PWideString identifier;
    identifier.Format(u"udp://%s:%u", address.GetBuffer(),
                      static_cast<uint32_t>(VKRJ2534GetSearchConfig().UdpPort));
    LogMessage(u"OpenUdpDataPort() Opening data port: %s", identifier.GetBuffer());
    if (OpenCandidateDataPort(identifier, bVerifyDeviceType, TargetDeviceType)) {
        LogMessage(u"OpenUdpDataPort() Opened data port.");
        return true;
    }
    LogMessage(u"OpenUdpDataPort() Failed to open data port!");
    return false;
}

bool VKRJ2534Class::OpenWinUsbDataPort(bool bVerifyDeviceType, uint32_t TargetDeviceType) {
    PStringArray hardwareIds;
    PWideString text;
    text.Format(u"USB\\VID_%hs&PID_0002&MI_01", dev::kUsbVendorIdText);
    hardwareIds.Append(text);
    text.Format(u"USB\\VID_%hs&PID_F001&MI_01", dev::kUsbVendorIdText);
    hardwareIds.Append(text);
    PWideString valueName;
    valueName.Format(u"USB_VID_%hs_PID_0002_PID_F001_MI_01", dev::kUsbVendorIdText);
    // Runs on every call, before any WinUSB port is opened, for both hardware IDs.
    PreinstallWinUsbSupport(hardwareIds, PWideString(u"SOFTWARE\\Orvane\\DriverInstall"), valueName);

    const uint16_t productIds[] = {dev::kUsbProductIdComposite, dev::kUsbProductIdBootLoaderComposite};
    for (uint16_t productId : productIds) {
        // The application composite ID is skipped for unknown targets; the boot loader composite
        // ID is always tried.
        if (productId == dev::kUsbProductIdComposite && !IsKnownTarget(TargetDeviceType)) continue;
        const PWideString identifier = WinUsbIdentifier(productId);
        LogMessage(u"OpenWinUsbDataPort() Opening data port: %s", identifier.GetBuffer());
        if (OpenCandidateDataPort(identifier, bVerifyDeviceType, TargetDeviceType)) {
            LogMessage(u"OpenWinUsbDataPort() Opened data port.");
            return true;
        }
    }
    return false;
}

bool VKRJ2534Class::OpenUsbHidDataPort(bool bVerifyDeviceType, uint32_t TargetDeviceType) {
    const uint16_t productIds[] = {dev::kUsbProductIdHid, dev::kUsbProductIdComposite,
                                   dev::kUsbProductIdBootLoaderHid, dev::kUsbProductIdBootLoaderComposite};
    for (uint16_t productId : productIds) {
        // The HID and composite IDs are the application ones; the other two belong to the boot
        // loader.
        const bool applicationId =
            productId == dev::kUsbProductIdHid || productId == dev::kUsbProductIdComposite;
        if (applicationId && !IsKnownTarget(TargetDeviceType)) continue;
        const PWideString identifier = UsbHidIdentifier(productId);
        LogMessage(u"OpenUsbHidDataPort() Opening data port: %s", identifier.GetBuffer());
        if (OpenCandidateDataPort(identifier, bVerifyDeviceType, TargetDeviceType)) {
            LogMessage(u"OpenUsbHidDataPort() Opened data port.");
            return true;
        }
    }
    return false;
}

bool VKRJ2534Class::OpenRs232DataPort(const PWideString& portName, bool bVerifyDeviceType,
                                      uint32_t TargetDeviceType) {
    LogMessage(u"OpenRs232DataPort() Opening data port: %s", portName.GetBuffer());
    if (OpenCandidateDataPort(portName, bVerifyDeviceType, TargetDeviceType)) {
        LogMessage(u"OpenRs232DataPort() Opened data port.");
        return true;
    }
    LogMessage(u"OpenRs232DataPort() Failed to open data port!");
    return false;
}

// ---- DISCOVER --------------------------------------------------------------------------------------

bool VKRJ2534Class::DiscoverDevice(bool bVerifyDeviceType, uint32_t TargetDeviceType) {
    LogMessage(u"DiscoverDevice() bVerifyDeviceType = %d TargetDeviceType = 0x%08x",
               bVerifyDeviceType ? 1 : 0, TargetDeviceType);
    // Drops bytes already waiting on the port, so an earlier reply is not taken as the answer to
    // this request.
    if (GetDataPort()) GetDataPort()->FlushData();
    uint8_t request[8];
    WriteBigEndian32(request, 1);
    WriteBigEndian32(request + 4, TargetDeviceType);
    // Sent out-of-band (sequence 0); the data is the 32-bit value 1 followed by the target type.
    const CommandPacket* response = SendByteProtocolCommand(
        dev::CommandCode::DISCOVER, request, sizeof(request), PacketTypeOutOfBand, kDiscoverTimeoutMs);
    if (!response) {
        LogMessage(u"DiscoverDevice() No response!");
        return false;
    }
    const std::vector<uint8_t>& data = response->Data;
    if (data.size() < kDiscoverMinimumData) {
        LogMessage(u"DiscoverDevice() Response too short!");
        return false;
    }
    const uint32_t revision = ReadBigEndian32(data.data());
    const uint32_t commTypes = ReadBigEndian32(data.data() + 4);
    const uint32_t deviceType = ReadBigEndian32(data.data() + 8);
    const PWideString model = DiscoverText(data, 12);
    const PWideString serial = DiscoverText(data, 44);
    const PWideString product = DiscoverText(data, 76);
    // Checked after the texts are read, but before the device type, so a zero revision always
    // fails.
    if (revision == 0) {
        LogMessage(u"DiscoverDevice() Invalid protocol revision!");
        return false;
    }
    // Only checked when asked; the reflash searches with false, so any device type passes there.
    if (bVerifyDeviceType && !IsValidDeviceTypeForTarget(deviceType, TargetDeviceType)) {
        LogMessage(u"DiscoverDevice() Invalid device type!");
        return false;
    }
    LogMessage(
        u"DiscoverDevice() Found device type 0x%08x with protocol revision %u supporting comm types 0x%08X! "
        u"(Model: %s Serial: %s Product: %s)",
        deviceType, revision, commTypes, model.GetBuffer(), serial.GetBuffer(), product.GetBuffer());
    return true;
}

bool VKRJ2534Class::IsValidDeviceTypeForTarget(uint32_t deviceType, uint32_t TargetDeviceType) {
    LogMessage(u"IsValidDeviceTypeForTarget() DeviceType = 0x%08x TargetType = 0x%08x", deviceType,
               TargetDeviceType);
    // The any-maker and display-controller targets accept the same single device type; any other
    // target value is refused.
    switch (TargetDeviceType) {
        case dev::kTargetAnyDevice:
            LogMessage(u"IsValidDeviceTypeForTarget() Device type is valid for target all!");
            return true;
        case dev::kTargetAnyMakerDevice:
            if (deviceType == dev::kDeviceTypeDisplayController) {
                LogMessage(u"IsValidDeviceTypeForTarget() Device type is valid for target all VKR!");
                return true;
            }
            LogMessage(u"IsValidDeviceTypeForTarget() Device type is NOT valid for target all VKR!");
            return false;
        case dev::kDeviceTypeDisplayController:
            if (deviceType == dev::kDeviceTypeDisplayController) {
                LogMessage(u"IsValidDeviceTypeForTarget() Device type is valid for target Orvane Display "
                           u"Controller!");
                return true;
            }
            LogMessage(u"IsValidDeviceTypeForTarget() Device type is NOT valid for target Orvane Display "
                       u"Controller!");
            return false;
        default:
            LogMessage(u"IsValidDeviceTypeForTarget() Unknown/unsupported target type!");
            return false;
    }
}
