// The Bluetooth transport: one RFCOMM stream socket through the kernel's Bluetooth sockets.
#pragma once

#include <cstdint>

#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/psocket.h"

class PDataPortBluetoothSocket : public PDataPort {
public:
    explicit PDataPortBluetoothSocket(uint32_t flags);
    ~PDataPortBluetoothSocket() override;

    DataPortType GetPortType() override { return DataPortTypeBluetooth; }
    // The remote device's name as this machine knows it, else "BluetoothDevice".
    const PWChar* GetPortName() override { return name_.GetBuffer(); }
    PWideString GetPortIdentifier() override;
    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) override;
    bool WriteBytes(const uint8_t* data, uint32_t length) override;
    void FlushPort() override;

    // A Bluetooth address (kind 3); channel 0 connects to channel 1.
    virtual bool OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs);
    virtual bool ClosePort();

    static PDataPort* CreateFromIdentifier(const PSocketAddress& address, uint32_t flags,
                                           uint32_t connectTimeoutMs);

    // The name of the device with this address in EnumBluetoothDevices, else "BluetoothDevice".
    static PWideString LookupDeviceName(const PWideString& addressText);

    PSocket& GetSocket() { return socket_; }

private:
    PSocket socket_;
    PSocketAddress peer_;
    PWideString peerText_;
    PWideString name_;
};
