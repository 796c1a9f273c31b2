// Where the device search looks. The default is the product's search: UDP broadcast to
// 255.255.255.255 and to every interface's broadcast address on port 1302, WinUSB, USB HID and
// every serial port present. Tests narrow it by code (loopback targets, an ephemeral port, a serial
// list of their own, USB off); nothing reads it from the environment.
#pragma once

#include <cstdint>

#include "runtime/pcontainers.h"

struct VKRJ2534SearchConfig {
    // Transports to try.
    bool UseUdp = true;
    bool UseWinUsb = true;
    bool UseUsbHid = true;
    bool UseSerial = true;

    // Discovery broadcast targets: the limited broadcast address, each interface's broadcast
    // address, and these further IPv4 addresses in this order (a test's loopback address).
    bool BroadcastToAllHosts = true;
    bool BroadcastToInterfaces = true;
    PStringArray ExtraBroadcastTargets;
    // Port of the discovery broadcast and of "udp://ADDRESS:PORT" for each responder.
    uint16_t UdpPort = 1302;

    // Serial candidates: the ports present (PDataPort::EnumDataPorts), or this list when
    // EnumerateSerialPorts is false.
    bool EnumerateSerialPorts = true;
    PStringArray SerialPorts;
};

// Replaces the search configuration (null restores the product default). Takes the library lock,
// so it never changes under a running search.
void VKRJ2534SetSearchConfig(const VKRJ2534SearchConfig* config);
// A copy of the configuration in force.
VKRJ2534SearchConfig VKRJ2534GetSearchConfig();

// The 18-byte discovery broadcast (a complete DISCOVER packet to the broadcast address).
void BuildDiscoveryBroadcast(uint8_t out[18]);
// Whether a datagram is a discovery answer: at least 24 bytes, A5 5A, a good checksum, response
// sequence 0x8000 and command DISCOVER. Nothing else of it is read.
bool IsAcceptedDiscoveryAnswer(const uint8_t* data, uint32_t length);
