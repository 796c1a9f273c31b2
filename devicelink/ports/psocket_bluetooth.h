// What the sockets layer needs of the kernel's Bluetooth sockets, defined here so that the build
// does not need the BlueZ development headers: the RFCOMM socket address and the address text.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "devicelink/ports/psocket.h"
#include "runtime/pcontainers.h"
#include "runtime/pstring.h"

enum : int {
    PAfBluetooth = 31,  // AF_BLUETOOTH
    PBtProtoRfcomm = 3, // BTPROTO_RFCOMM
};

// The kernel's sockaddr_rc: the device address is stored least significant byte first.
struct PSockaddrRfcomm {
    sa_family_t family;
    uint8_t address[6];
    uint8_t channel;
};
static_assert(sizeof(PSockaddrRfcomm) == 10, "layout of the kernel's RFCOMM socket address");
static_assert(offsetof(PSockaddrRfcomm, channel) == 8, "layout of the kernel's RFCOMM socket address");

// "%02X:%02X:%02X:%02X:%02X:%02X", most significant byte (address[5]) first.
PWideString PBluetoothAddressToText(const uint8_t address[6]);
// Six two-digit hexadecimal bytes separated by ":" (either letter case), most significant first.
// Anything else is false and leaves the address all zero.
bool PBluetoothAddressFromText(const PWChar* text, uint8_t address[6]);

// True when the kernel offers RFCOMM sockets.
bool PBluetoothSocketsAvailable();

// The known devices below a BlueZ storage folder (<adapter>/<device>/info, name from the Alias or
// Name key of its [General] group), each address once, sorted by address. 0 or 23 (none found).
PSocketStatus PEnumStoredBluetoothDevices(const char* storageRoot, PStringArray& addressTexts,
                                          PStringArray& names);
