// Packet extraction over arbitrary bytes: the pure extraction and the device object's receive
// queue (fed in chunks whose sizes the input chooses) must always terminate, stay inside the
// input, and agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_packet.h"

namespace {

struct Seen {
    std::vector<std::vector<uint8_t>> good;
    uint32_t consumed = 0;
};

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    // The first byte picks the read size of the queue test; the rest is the stream.
    const uint32_t chunk = 1 + data[0] % 64;
    const uint8_t* stream = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);

    Seen seen;
    uint32_t junk = 0;
    uint32_t remaining = 0;
    const uint32_t packets = ExtractCommandPackets(
        stream, length,
        [](void* context, const CommandPacket& packet, const DecodedPacketInfo& info) {
            Seen* s = static_cast<Seen*>(context);
            Check(info.consumed >= CommandPacketOverhead);
            Check(packet.Data.size() + CommandPacketOverhead == info.consumed);
            s->consumed += info.consumed;
            if (info.check == CommandPacketOk) s->good.push_back(packet.Data);
        },
        &seen, &junk, &remaining);
    Check(junk + seen.consumed + remaining == length);
    Check(packets <= length / CommandPacketOverhead);

    // The same stream through the device object's queue, with no clock movement (nothing goes
    // stale) and no port.
    static VKRJ2534Class* device = new VKRJ2534Class();
    device->ResetSession();
    std::vector<std::vector<uint8_t>> good;
    uint32_t at = 0;
    uint32_t rounds = 0;
    while (at < length) {
        const uint32_t n = length - at < chunk ? length - at : chunk;
        Check(device->AppendToReceiveQueue(stream + at, n));
        at += n;
        while (device->IsCommandPacketInReceiveQueue()) {
            Check(++rounds <= length + 1);
            if (device->ExtractCommandPacketFromReceiveQueue())
                good.push_back(device->GetLastReceivedPacket().Data);
        }
    }
    Check(good == seen.good);
    Check(device->GetReceiveQueueSize() == remaining);
    // Nothing complete is left and there is no port: a receive gives up at once.
    Check(device->ReceiveByteProtocolCommandPacket(0) == nullptr);
    return 0;
}
