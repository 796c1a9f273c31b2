// The factory's plug-in points: one creator per transport. CreateDataPort parses the identifier
// (ParseDataPortIdentifier) and calls the matching creator with the parsed fields.
//
// Every creator makes its port with the flags, opens it, and on failure deletes it and returns
// null (the transport has logged why). A transport that is not built on this system returns null.
// Each creator lives in the transport's own source file; until a transport exists, a stub file
// named after it (pdataport_<transport>_stub.cpp) provides a creator that returns null.
// Whoever adds the real transport deletes that stub.
#pragma once

#include <cstdint>

#include "devicelink/ports/pdataport.h"

// Connect time-out of the stream transports made from identifiers.
const uint32_t DataPortConnectTimeoutMs = 10000;

// Serial port by name, opened below the device root (pdataport_rs232.h).
PDataPort* CreateRs232DataPort(const PWideString& portName, uint32_t flags);

// "tcp://host:port". hostKind is DataPortHostIPv4Text or DataPortHostBracketed; host may be
// empty (then the address is unspecified). Connect time-out DataPortConnectTimeoutMs.
PDataPort* CreateTcpDataPort(const PWideString& host, uint16_t port, uint32_t hostKind, uint32_t flags,
                             uint32_t connectTimeoutMs);

// "udp://host:port", as for TCP; no connect step.
PDataPort* CreateUdpDataPort(const PWideString& host, uint16_t port, uint32_t hostKind, uint32_t flags);

// "bluetoothsocket://AA:BB:CC:DD:EE:FF": the address text as given, RFCOMM channel 0.
PDataPort* CreateBluetoothSocketDataPort(const PWideString& addressText, uint8_t channel, uint32_t flags,
                                         uint32_t connectTimeoutMs);

// "vkrusbhid://VID_%04X&PID_%04X[&DevInst_%u]".
PDataPort* CreateUsbHidDataPort(uint16_t vendorId, uint16_t productId, uint32_t instance, uint32_t flags);

// "winusb://VID_%04X&PID_%04X&DevIntGuid_{...}[&DevInst_%u]": the GUID text in braces as given.
PDataPort* CreateWinUsbDataPort(uint16_t vendorId, uint16_t productId, const PWideString& interfaceGuid,
                                uint32_t instance, uint32_t flags);
