// Reads, writes and flush of a connected stream socket.
#include "devicelink/ports/psocket_stream.h"

#include "devicelink/ports/pdataport.h"
#include "runtime/psystem.h"

bool PStreamSocketReadBytes(PSocket& socket, const PWChar* portName, uint8_t* buffer, uint32_t maximum,
                            uint32_t* count, uint32_t timeoutMs) {
    if (count) *count = 0;
    if (!buffer || !count || maximum == 0 || !socket.IsOpen()) return false;
    if (timeoutMs != 0) {
        socket.SetTimeout(timeoutMs);
        socket.IsReadable();
        socket.SetTimeout(0);
    }
    uint32_t received = 0;
    PSocketStatus status = socket.Receive(buffer, maximum, received);
    if (status != PSocketOk) {
        // Would-block is the normal end of a read time-out; anything else is a broken connection.
        if (status != PSocketErrorWouldBlock)
            DataPortLog(u"%s: Socket receive failed. Status = %u.\n", portName, status);
        return false;
    }
    *count = received;
    return true;
}

bool PStreamSocketWriteBytes(PSocket& socket, const PWChar* portName, const uint8_t* data, uint32_t length) {
    if ((!data && length != 0) || !socket.IsOpen()) return false;
    uint32_t sent = 0;
    PSocketStatus status = socket.Send(data, length, sent);
    if (status != PSocketOk || sent != length) {
        DataPortLog(u"%s: Socket send failed after %u of %u bytes. Status = %u.\n", portName, sent, length,
                    status);
        return false;
    }
    return true;
}

void PStreamSocketFlush(PSocket& socket) {
    if (!socket.IsOpen()) return;
    uint8_t scratch[512];
    const uint64_t start = PGetMonotonicMs();
    // Bounded by time and, should the clock stand still (a test clock), by count.
    for (uint32_t round = 0; round < 4096 && PGetMonotonicMs() - start < PStreamSocketFlushMs; ++round) {
        socket.SetTimeout(0);
        if (!socket.IsReadable()) break;
        uint32_t received = 0;
        if (socket.Receive(scratch, sizeof(scratch), received) != PSocketOk || received == 0) break;
    }
}
