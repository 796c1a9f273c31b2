// PASSTHRU_MSG records flattened into command data and back. Type byte, then the form's fields
// big-endian in the form's width, then DataSize data bytes:
//   0  ProtocolID, RxStatus, TxFlags, Timestamp, DataSize, ExtraDataIndex (4 bytes each)
//   1  ProtocolID, TxFlags, DataSize (4)                 3 the same in 1 byte, 5 in 2 bytes
//   2  ProtocolID, RxStatus, Timestamp, DataSize,        4 the same in 1 byte, 6 in 2 bytes
//      ExtraDataIndex (4)
#pragma once

#include <cstdint>

#include "devicelink/vkrj2534_packet.h"
#include "devicelink/vkrj2534_types.h"
#include "runtime/pfile.h"

class VKRJ2534Class;

// Appends the flattened message to the memory file. False for a type above 6, a DataSize that does
// not fit the form's width or exceeds the record's data, or a short write. log may be null.
bool FlattenPassThruMsgStructureToEndOfMemoryBuffer(VKRJ2534Class* log, PFileMemoryBuffer& file,
                                                    const PASSTHRU_MSG* message, uint32_t flattenType);

// Reads a flattened message from the response data at position into message: false for a type
// above 6, a field or data byte outside the data, or a DataSize above maximum (at most the record's
// data). The fields a form does not carry: the transmit forms (1, 3, 5) give RxStatus 0, Timestamp
// 0 and ExtraDataIndex = DataSize; the receive forms (2, 4, 6) give TxFlags 0. *next gets the
// position after the data. log may be null.
bool UnflattenPassThruMsgStructureFromProtocolCommand(VKRJ2534Class* log, const CommandPacket& packet,
                                                      PASSTHRU_MSG* message, uint32_t maximum,
                                                      uint32_t position, uint32_t* next);
