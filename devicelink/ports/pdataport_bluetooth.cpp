// The Bluetooth RFCOMM transport.
#include "devicelink/ports/pdataport_bluetooth.h"

#include "devicelink/ports/pdataport_transports.h"
#include "devicelink/ports/psocket_stream.h"

namespace {
const PWChar kDefaultName[] = u"BluetoothDevice";
}

PDataPortBluetoothSocket::PDataPortBluetoothSocket(uint32_t flags) : PDataPort(flags), name_(kDefaultName) {}

PDataPortBluetoothSocket::~PDataPortBluetoothSocket() {
    ClosePort();
}

PWideString PDataPortBluetoothSocket::GetPortIdentifier() {
    return PWideString::FromFormat(u"bluetoothsocket://%s", peerText_.GetBuffer());
}

PWideString PDataPortBluetoothSocket::LookupDeviceName(const PWideString& addressText) {
    PStringArray addresses, names;
    uint32_t index = 0;
    if (EnumBluetoothDevices(addresses, names) == PSocketOk &&
        addresses.Find(addressText.GetBuffer(), &index, false) && index < names.GetCount() &&
        !names.GetAt(index)->IsEmpty())
        return *names.GetAt(index);
    return PWideString(kDefaultName);
}

bool PDataPortBluetoothSocket::OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs) {
    ClosePort();
    const PWChar* text = address.GetHost().GetBuffer();
    DataPortLog(u"Opening Bluetooth socket connection %s...\n", text);
    // An address that is not six hexadecimal bytes, or all zero, fails before a socket is made.
    sockaddr_storage system;
    socklen_t length = 0;
    if (address.GetKind() != PSocketAddressKindBluetooth || address.IsUnspecified() ||
        !address.ToSockaddr(system, length)) {
        DataPortLog(u"Error initiating socket connection to %s. Status = %u.\n", text,
                    static_cast<uint32_t>(PSocketErrorAddress));
        return false;
    }
    PSocketStatus status =
        socket_.Create(PSocketKindBluetooth, PSocketFlagNonBlocking | PSocketFlagRetrySend);
    if (status != PSocketOk) {
        DataPortLog(u"Socket creation failed. Status = %u.\n", status);
        return false;
    }
    status = socket_.Connect(address, false);
    if (status != PSocketOk) {
        DataPortLog(u"Error initiating socket connection to %s. Status = %u.\n", text, status);
        socket_.Close();
        return false;
    }
    socket_.SetTimeout(connectTimeoutMs);
    status = socket_.WaitForConnect();
    socket_.SetTimeout(0);
    if (status == PSocketErrorInProgress) {
        DataPortLog(u"Socket connection timed out while connecting to %s.\n", text);
        socket_.Close();
        return false;
    }
    if (status != PSocketOk) {
        DataPortLog(u"Socket connection failed while connecting to %s.\n", text);
        socket_.Close();
        return false;
    }
    PSocketAddress peer;
    if (socket_.GetPeerAddress(peer) != PSocketOk) peer = address;
    DataPortLog(u"Socket successfully connected to %s on channel %u!\n", peer.GetHost().GetBuffer(),
                static_cast<uint32_t>(peer.GetChannel()));
    PSocketAddress local;
    if (socket_.GetLocalAddress(local) == PSocketOk)
        DataPortLog(u"Socket local address is %s on channel %u.\n", local.GetHost().GetBuffer(),
                    static_cast<uint32_t>(local.GetChannel()));
    else
        DataPortLog(u"Failed to get socket local address!\n");
    peer_ = peer;
    peerText_ = peer.GetHost();
    name_ = LookupDeviceName(peerText_);
    return true;
}

bool PDataPortBluetoothSocket::ClosePort() {
    socket_.Close();
    return true;
}

bool PDataPortBluetoothSocket::ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count,
                                         uint32_t timeoutMs) {
    return PStreamSocketReadBytes(socket_, GetPortName(), buffer, maximum, count, timeoutMs);
}

bool PDataPortBluetoothSocket::WriteBytes(const uint8_t* data, uint32_t length) {
    return PStreamSocketWriteBytes(socket_, GetPortName(), data, length);
}

void PDataPortBluetoothSocket::FlushPort() {
    PStreamSocketFlush(socket_);
}

PDataPort* PDataPortBluetoothSocket::CreateFromIdentifier(const PSocketAddress& address, uint32_t flags,
                                                          uint32_t connectTimeoutMs) {
    return OpenNewDataPort<PDataPortBluetoothSocket>(flags, address, connectTimeoutMs);
}

PDataPort* CreateBluetoothSocketDataPort(const PWideString& addressText, uint8_t channel, uint32_t flags,
                                         uint32_t connectTimeoutMs) {
    return PDataPortBluetoothSocket::CreateFromIdentifier(
        PSocketAddress(addressText, channel, PSocketAddressKindBluetooth), flags, connectTimeoutMs);
}
