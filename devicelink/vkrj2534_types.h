/* Types the device link shares with its callers: the pass-thru status codes and the log sink.
 * Plain C so the public library header can include it unchanged. */
#ifndef ORVANE_VKRJ2534_TYPES_H
#define ORVANE_VKRJ2534_TYPES_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#include <uchar.h>
#endif

/* Result of a pass-thru call (SAE J2534-1 names). */
typedef int32_t J2534Status;
enum {
    STATUS_NOERROR = 0,
    ERR_NOT_SUPPORTED = 1,
    ERR_INVALID_CHANNEL_ID = 2,
    ERR_INVALID_PROTOCOL_ID = 3,
    ERR_NULL_PARAMETER = 4,
    ERR_INVALID_IOCTL_VALUE = 5,
    ERR_INVALID_FLAGS = 6,
    ERR_FAILED = 7,
    ERR_DEVICE_NOT_CONNECTED = 8,
    ERR_TIMEOUT = 9,
    ERR_INVALID_MSG = 10,
    ERR_INVALID_TIME_INTERVAL = 11,
    ERR_EXCEEDED_LIMIT = 12,
    ERR_INVALID_MSG_ID = 13,
    ERR_DEVICE_IN_USE = 14,
    ERR_INVALID_IOCTL_ID = 15,
    ERR_BUFFER_EMPTY = 16,
    ERR_BUFFER_FULL = 17,
    ERR_BUFFER_OVERFLOW = 18,
    ERR_PIN_INVALID = 19,
    ERR_CHANNEL_IN_USE = 20,
    ERR_MSG_PROTOCOL_ID = 21,
    ERR_INVALID_FILTER_ID = 22,
    ERR_NO_FLOW_CONTROL = 23,
    ERR_NOT_UNIQUE = 24,
    ERR_INVALID_BAUDRATE = 25,
    ERR_INVALID_DEVICE_ID = 26
};

/* Receives one finished log line (NUL-terminated UTF-16) with the user data given at installation. */
typedef void (*LogSinkCallback)(uintptr_t userData, const char16_t* text);

/* Asked before a log line is formatted: false drops the line unformatted (the sink would drop it).
 * Any thread; it must be cheap. */
typedef bool (*LogFilterCallback)(void);

/* An SAE J2534 message record. */
#define PASSTHRU_MSG_DATA_SIZE 4128
typedef struct PASSTHRU_MSG {
    uint32_t ProtocolID;
    uint32_t RxStatus;
    uint32_t TxFlags;
    uint32_t Timestamp;
    uint32_t DataSize;
    uint32_t ExtraDataIndex;
    uint8_t Data[PASSTHRU_MSG_DATA_SIZE];
} PASSTHRU_MSG;

#endif
