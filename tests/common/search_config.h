// Device searches of the tests and benchmarks that find the simulated device over UDP.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "devicelink/vkrj2534_search.h"

namespace orvane {
namespace test {

// The product's search over UDP alone (the limited broadcast and every interface's broadcast
// address, port 1302): no USB, no serial ports.
inline VKRJ2534SearchConfig UdpSearchConfig() {
    VKRJ2534SearchConfig config;
    config.UseWinUsb = false;
    config.UseUsbHid = false;
    config.UseSerial = false;
    config.EnumerateSerialPorts = false;
    return config;
}

// A search over UDP alone that broadcasts only to the given loopback targets, on the given port.
inline VKRJ2534SearchConfig
LoopbackSearchConfig(uint16_t port, std::initializer_list<const char16_t*> targets = {u"127.0.0.1"}) {
    VKRJ2534SearchConfig config = UdpSearchConfig();
    config.BroadcastToAllHosts = false;
    config.BroadcastToInterfaces = false;
    config.UdpPort = port;
    for (const char16_t* target : targets)
        config.ExtraBroadcastTargets.Append(target);
    return config;
}

} // namespace test
} // namespace orvane
