// Reads, writes and flush of a connected stream socket, shared by the TCP and Bluetooth ports.
#pragma once

#include <cstdint>

#include "devicelink/ports/psocket.h"

// With a time-out, waits that long for input; then one receive of up to `maximum` bytes. True with
// the bytes received; also true with count 0 when the peer has closed the connection.
bool PStreamSocketReadBytes(PSocket& socket, const PWChar* portName, uint8_t* buffer, uint32_t maximum,
                            uint32_t* count, uint32_t timeoutMs);
// True when every byte went out.
bool PStreamSocketWriteBytes(PSocket& socket, const PWChar* portName, const uint8_t* data, uint32_t length);
// Drops input that is already there, spending at most PStreamSocketFlushMs.
void PStreamSocketFlush(PSocket& socket);

const uint32_t PStreamSocketFlushMs = 50;
