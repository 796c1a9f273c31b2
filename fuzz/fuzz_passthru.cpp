// Device answers through the pass-thru operations: the first input byte picks an operation, the
// rest is the data of the device's answer to every request it sends (framed, matched and checked
// as a real answer would be). Every operation must end, stay inside the answer and never write
// past a record; the discovery answer rule and the message unflattening read the bytes directly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_flatten.h"
#include "devicelink/vkrj2534_search.h"

namespace {

// Answers each request at once with the fuzzed data, in a packet that matches the request.
class AnsweringPort : public PDataPort {
public:
    // Copies the fuzzed answer bytes into the port, so every request during the run is answered
    // with the same data.
    AnsweringPort(const uint8_t* data, uint32_t size) : PDataPort(0), data_(data, data + size) {}
    DataPortType GetPortType() override { return DataPortTypeUDP; }
    const PWChar* GetPortName() override { return u"FUZZ"; }
    PWideString GetPortIdentifier() override { return PWideString(u"udp://127.0.0.1:1"); }
    // Hands out queued answer bytes up to the maximum and ignores the timeout; with nothing queued
    // it returns false at once, so a receive that waits for more bytes never blocks.
    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t) override {
        *count = 0;
        while (*count < maximum && !pending_.empty()) {
            buffer[(*count)++] = pending_.front();
            pending_.pop_front();
        }
        return *count > 0;
    }
    bool ReadByte(uint8_t* byte, uint32_t timeoutMs) override {
        uint32_t count = 0;
        return ReadBytes(byte, 1, &count, timeoutMs);
    }
    // Builds a frame around the fuzzed data: 0xA5 0x5A, the total length big-endian at offset 2,
    // the request's 16-bit value at offset 4 with its top bit set, bytes 8 and 9 fixed, bytes 10
    // and 11 copied from the request, then the data and a CRC16 over all bytes before it. With 3
    // data bytes the frame is 17 bytes long and the CRC sits at offset 15.
    bool WriteBytes(const uint8_t* request, uint32_t length) override {
        // The write still reports success, but requests under 14 bytes and every request after the
        // 64th get no answer, so a retrying operation runs out of bytes to read and ends.
        if (length < 14 || ++requests_ > 64) return true; // silence ends a runaway exchange
        std::vector<uint8_t> answer(14 + data_.size());
        answer[0] = 0xA5;
        answer[1] = 0x5A;
        // The 16-bit length cannot overflow, because the entry point keeps the data under 8000
        // bytes.
        WriteBigEndian16(&answer[2], static_cast<uint16_t>(answer.size()));
        WriteBigEndian16(&answer[4], static_cast<uint16_t>(ReadBigEndian16(request + 4) | 0x8000));
        answer[8] = 0x02;
        answer[9] = 0x01;
        answer[10] = request[10];
        answer[11] = request[11];
        if (!data_.empty()) std::memcpy(&answer[12], data_.data(), data_.size());
        WriteBigEndian16(&answer[12 + data_.size()],
                         ComputeCrc16(answer.data(), 12 + uint32_t(data_.size())));
        pending_.insert(pending_.end(), answer.begin(), answer.end());
        return true;
    }
    // A single byte is below the 14-byte minimum, so byte writes are never answered.
    bool WriteByte(uint8_t byte) override { return WriteBytes(&byte, 1); }
    void FlushPort() override {}

private:
    std::vector<uint8_t> data_;
    std::deque<uint8_t> pending_;
    uint32_t requests_ = 0;
};

// A record with guard bytes on both sides that must stay untouched.
template <typename T>
struct Guarded {
    // The whole object is filled with 0x5C and only the record is zeroed, so any write past either
    // end of the record changes a guard byte and Check traps.
    uint8_t before[64];
    T record;
    uint8_t after[64];
    Guarded() {
        std::memset(this, 0x5C, sizeof(*this));
        std::memset(&record, 0, sizeof(record));
    }
    void Check() const {
        for (uint8_t b : before)
            if (b != 0x5C) __builtin_trap();
        for (uint8_t b : after)
            if (b != 0x5C) __builtin_trap();
    }
};

// Passes the guarded record as the input or the output of the ioctl on channel 1, with null for
// the other side.
template <typename T>
void Ioctl(VKRJ2534Class& device, uint32_t ioctl, bool input) {
    Guarded<T> g;
    device.PassThruIoctl(1, ioctl, input ? &g.record : nullptr, input ? nullptr : &g.record);
    g.Check();
}

} // namespace

// The first byte picks an operation and the remaining up to 7999 bytes are the answer data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8000) return 0;
    const uint8_t operation = data[0];
    const uint8_t* answer = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);

    // These two readers work on the raw bytes directly and need no device.
    IsAcceptedDiscoveryAnswer(answer, length);
    {
        CommandPacket packet;
        packet.Data.assign(answer, answer + length);
        PASSTHRU_MSG message;
        uint32_t next = 0;
        // On success the next offset must stay inside the answer and DataSize must fit the
        // record's data array.
        if (UnflattenPassThruMsgStructureFromProtocolCommand(nullptr, packet, &message,
                                                             PASSTHRU_MSG_DATA_SIZE, 0, &next)) {
            if (next > length || message.DataSize > PASSTHRU_MSG_DATA_SIZE) __builtin_trap();
        }
    }

    VKRJ2534Class device;
    // Marking the device open with ID 1 lets the operations run their exchanges without an open
    // sequence.
    device.SetDataPort(new AnsweringPort(answer, length));
    device.IsOpen = true;
    device.DeviceID = 1;
    // Each text buffer has 16 extra bytes of 0x5C past the size the operations may fill; the loop
    // at the end traps if any of them changed.
    char text[3][VKRJ2534_TEXT_BUFFER_SIZE + 16];
    std::memset(text, 0x5C, sizeof(text));
    // For example, a first byte of 35 gives 35 % 16 = 3, the item size ioctl; 15 falls to the
    // default and closes the device.
    switch (operation % 16) {
        case 0:
            Ioctl<DeviceInfo>(device, VKR_IOCTL_GET_DEVICE_INFO, false);
            break;
        case 1:
            Ioctl<UserDataStorageInfo>(device, VKR_IOCTL_GET_USER_DATA_STORAGE_INFO, false);
            break;
        case 2:
            Ioctl<UserDataItemRecord>(device, VKR_IOCTL_READ_USER_DATA_ITEM, true);
            break;
        case 3:
            Ioctl<UserDataItemRecord>(device, VKR_IOCTL_GET_USER_DATA_ITEM_SIZE, true);
            break;
        case 4:
            Ioctl<OrvaneInfo>(device, VKR_IOCTL_GET_ORVANE_INFO, false);
            break;
        case 5:
            Ioctl<DisplayInfo>(device, VKR_IOCTL_GET_ORVANE_DISPLAY_INFO, true);
            break;
        case 6:
            Ioctl<PidInfo>(device, VKR_IOCTL_GET_ORVANE_PID_INFO, true);
            break;
        case 7:
            Ioctl<DefaultPageDefinition>(device, VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, true);
            break;
        case 8:
            Ioctl<uint32_t>(device, READ_VBATT, false);
            break;
        case 9:
            device.PassThruReadVersion(1, text[0], text[1], text[2]);
            break;
        case 10:
            device.PassThruGetLastError(text[0]);
            break;
        case 11:
            device.PingDevice(1);
            break;
        case 12:
            device.DiscoverDevice(true, 0x101);
            break;
        case 13:
            device.SynchronizeDevice();
            break;
        case 14:
            device.CollectDeviceInformation();
            break;
        default:
            device.PassThruClose(1);
            break;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = VKRJ2534_TEXT_BUFFER_SIZE; j < VKRJ2534_TEXT_BUFFER_SIZE + 16; ++j)
            if (static_cast<uint8_t>(text[i][j]) != 0x5C) __builtin_trap();
    return 0;
}
