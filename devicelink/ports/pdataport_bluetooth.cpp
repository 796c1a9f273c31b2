// The Bluetooth RFCOMM transport.
#include "devicelink/ports/pdataport_bluetooth.h"

#include "devicelink/ports/pdataport_transports.h"

namespace {
// Used as the port name until a connection finds a better one, and whenever the device lookup
// finds no name.
const PWChar kDefaultName[] = u"BluetoothDevice";
}

PDataPortBluetoothSocket::PDataPortBluetoothSocket(uint32_t flags)
    : PDataPortStreamSocket(flags), name_(kDefaultName) {}

// Built from peer_, which is set only after a successful open, so it names the peer that actually
// connected.
PWideString PDataPortBluetoothSocket::GetPortIdentifier() {
    return PWideString::FromFormat(u"bluetoothsocket://%s", peer_.GetHost().GetBuffer());
}

PWideString PDataPortBluetoothSocket::LookupDeviceName(const PWideString& addressText) {
    PStringArray addresses, names;
    uint32_t index = 0;
    // The default name is used when enumeration fails, the address is not listed, the name list is
    // shorter, or the found name is empty.
    if (EnumBluetoothDevices(addresses, names) == PSocketOk &&
        addresses.Find(addressText.GetBuffer(), &index, false) && index < names.GetCount() &&
        !names.GetAt(index)->IsEmpty())
        return *names.GetAt(index);
    return PWideString(kDefaultName);
}

bool PDataPortBluetoothSocket::OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs) {
    // Any earlier connection is closed first, so reopening the same object starts clean.
    ClosePort();
    const PWChar* text = address.GetHost().GetBuffer();
    DataPortLog(u"Opening Bluetooth socket connection %s...\n", text);
    // An address that is not six hexadecimal bytes, or all zero, fails before a socket is made.
    if (!ConnectSocket(PSocketKindBluetooth, PSocketAddressKindBluetooth, address, connectTimeoutMs,
                       address.GetHost()))
        return false;
    PSocketAddress peer;
    // If the peer address cannot be read, the requested address is used so that the log and
    // identifier still have a host.
    if (socket_.GetPeerAddress(peer) != PSocketOk) peer = address;
    DataPortLog(u"Socket successfully connected to %s on channel %u!\n", peer.GetHost().GetBuffer(),
                static_cast<uint32_t>(peer.GetChannel()));
    PSocketAddress local;
    // Failing to read the local address is only logged and does not fail the open.
    if (socket_.GetLocalAddress(local) == PSocketOk)
        DataPortLog(u"Socket local address is %s on channel %u.\n", local.GetHost().GetBuffer(),
                    static_cast<uint32_t>(local.GetChannel()));
    else
        DataPortLog(u"Failed to get socket local address!\n");
    // The peer and name are updated only after a successful connect, so a failed open leaves them
    // untouched.
    peer_ = peer;
    name_ = LookupDeviceName(peer_.GetHost());
    return true;
}

PDataPort* PDataPortBluetoothSocket::CreateFromIdentifier(const PSocketAddress& address, uint32_t flags,
                                                          uint32_t connectTimeoutMs) {
    return OpenNewDataPort<PDataPortBluetoothSocket>(flags, address, connectTimeoutMs);
}

PDataPort* CreateBluetoothSocketDataPort(const PWideString& addressText, uint8_t channel, uint32_t flags,
                                         uint32_t connectTimeoutMs) {
    // The address text and channel are wrapped as a Bluetooth socket address before the generic
    // open-or-delete helper runs.
    return PDataPortBluetoothSocket::CreateFromIdentifier(
        PSocketAddress(addressText, channel, PSocketAddressKindBluetooth), flags, connectTimeoutMs);
}
