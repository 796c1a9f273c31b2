// The Bluetooth transport: one RFCOMM stream socket through the kernel's Bluetooth sockets.
#pragma once

#include <cstdint>

#include "devicelink/ports/pdataport_stream.h"

class PDataPortBluetoothSocket : public PDataPortStreamSocket {
public:
    explicit PDataPortBluetoothSocket(uint32_t flags);

    DataPortType GetPortType() override { return DataPortTypeBluetooth; }
    // The remote device's name as this machine knows it, else "BluetoothDevice".
    const PWChar* GetPortName() override { return name_.GetBuffer(); }
    PWideString GetPortIdentifier() override;

    // A Bluetooth address (kind 3); channel 0 connects to channel 1.
    virtual bool OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs);

    static PDataPort* CreateFromIdentifier(const PSocketAddress& address, uint32_t flags,
                                           uint32_t connectTimeoutMs);

    // The name of the device with this address in EnumBluetoothDevices, else "BluetoothDevice".
    static PWideString LookupDeviceName(const PWideString& addressText);

private:
    PSocketAddress peer_; // its text is the identifier's
    PWideString name_;
};
