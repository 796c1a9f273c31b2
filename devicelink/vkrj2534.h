/* The device link's programming interface: the VKRJ2534_* pass-thru entry points, the records of the
 * vendor I/O controls, the status codes and the I/O control ids. Plain C; C linkage.
 *
 * Every entry point takes one process-wide recursive lock for its whole duration, so calls from
 * several threads are served one at a time. Records are caller-allocated. Texts in records are
 * 8-bit and NUL-terminated; text outputs (version texts, last error) are at most 79 characters
 * plus NUL, so the caller provides at least VKRJ2534_TEXT_BUFFER_SIZE bytes. */
#ifndef ORVANE_VKRJ2534_H
#define ORVANE_VKRJ2534_H

#include "vkrj2534_types.h"

#ifdef __cplusplus
#include <cstddef>
#else
#include <stdbool.h>
#include <stddef.h>
#endif

#if defined(__GNUC__)
#define VKRJ2534_API __attribute__((visibility("default")))
#else
#define VKRJ2534_API
#endif

#ifdef __cplusplus
#define VKRJ2534_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define VKRJ2534_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* The firmware reflash reads a runtime file and fills a runtime UTF-16 string; C callers see both
 * as opaque. */
#ifdef __cplusplus
class PFile;
template <typename C>
class PStringT;
typedef PStringT<char16_t> PWideString;
#else
typedef struct PFile PFile;
typedef struct PWideString PWideString;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ------------------------------------------------------------------------------- */

/* Text outputs: at most 79 characters and a NUL. */
#define VKRJ2534_TEXT_BUFFER_SIZE 80

/* The VKRJ2534_PassThruGetLastError text after VKRJ2534_PassThruOpen returned ERR_FAILED because the
 * device answered from its boot loader (an unfinished firmware upgrade): only a reflash helps. */
#define VKRJ2534_ERROR_TEXT_IN_BOOT_LOADER "The device is in its boot loader."

/* TargetDeviceType of VKRJ2534_PassThruOpen. */
#define VKRJ2534_TARGET_ANY_DEVICE 0x000u
#define VKRJ2534_TARGET_ANY_VKR_DEVICE 0x100u
#define VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER 0x101u
/* The DeviceType the display controller reports. */
#define VKRJ2534_DEVICE_TYPE_ORVANE_DISPLAY_CONTROLLER 0x101u

/* VehicleDisplay bits (OrvaneInfo.SupportedVehicleDisplays, DisplayInfo.VehicleDisplay). */
#define VKRJ2534_VEHICLE_DISPLAY_HUD 0x1u
#define VKRJ2534_VEHICLE_DISPLAY_DIC 0x2u
#define VKRJ2534_VEHICLE_DISPLAY_RADIO 0x4u

/* Largest user data item. */
#define VKRJ2534_MAX_USER_DATA_ITEM_SIZE 1024

/* Standard SAE J2534 I/O control ids (0x06 is not one of them). */
enum {
    GET_CONFIG = 0x01,
    SET_CONFIG = 0x02,
    READ_VBATT = 0x03,
    FIVE_BAUD_INIT = 0x04,
    FAST_INIT = 0x05,
    CLEAR_TX_BUFFER = 0x07,
    CLEAR_RX_BUFFER = 0x08,
    CLEAR_PERIODIC_MSGS = 0x09,
    CLEAR_MSG_FILTERS = 0x0A,
    CLEAR_FUNCT_MSG_LOOKUP_TABLE = 0x0B,
    ADD_TO_FUNCT_MSG_LOOKUP_TABLE = 0x0C,
    DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE = 0x0D,
    READ_PROG_VOLTAGE = 0x0E
};

/* Vendor I/O control ids. The device-level ones take the DeviceID as ChannelID. */
#define VKR_IOCTL_GET_DEVICE_INFO 0xF0AB0001u
#define VKR_IOCTL_GET_USER_DATA_STORAGE_INFO 0xF0AB0002u
#define VKR_IOCTL_GET_USER_DATA_ITEM_SIZE 0xF0AB0003u
#define VKR_IOCTL_READ_USER_DATA_ITEM 0xF0AB0004u
#define VKR_IOCTL_WRITE_USER_DATA_ITEM 0xF0AB0005u
#define VKR_IOCTL_ERASE_USER_DATA_ITEM 0xF0AB0006u
#define VKR_IOCTL_GET_J1850_STATS 0xF0AB0007u
#define VKR_IOCTL_GET_CAN_STATS 0xF0AB0008u
#define VKR_IOCTL_GET_ORVANE_INFO 0xF0AB0009u
#define VKR_IOCTL_GET_ORVANE_DISPLAY_INFO 0xF0AB000Au
#define VKR_IOCTL_GET_ORVANE_PID_INFO 0xF0AB000Bu
#define VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION 0xF0AB000Cu
#define VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA 0xF0AB000Du

/* Flatten types of a PASSTHRU_MSG in command data. */
enum {
    PASSTHRU_MSG_FLATTEN_FULL = 0,
    PASSTHRU_MSG_FLATTEN_TX_32 = 1,
    PASSTHRU_MSG_FLATTEN_RX_32 = 2,
    PASSTHRU_MSG_FLATTEN_TX_8 = 3,
    PASSTHRU_MSG_FLATTEN_RX_8 = 4,
    PASSTHRU_MSG_FLATTEN_TX_16 = 5,
    PASSTHRU_MSG_FLATTEN_RX_16 = 6
};

/* ---- Records of the vendor I/O controls ------------------------------------------------------ */

/* VKR_IOCTL_GET_DEVICE_INFO (output). */
typedef struct DeviceInfo {
    uint32_t Signature;
    uint32_t ApiRevision;
    char ManufacturerName[65];
    char ProductName[33];
    char ModelNumber[33];
    char SerialNumber[33];
    char HardwareId[33];
    uint8_t Alignment[3];
    uint32_t DeviceType;
    uint8_t Reserved[512];
} DeviceInfo;

/* VKR_IOCTL_GET_USER_DATA_STORAGE_INFO (output). */
typedef struct UserDataStorageInfo {
    uint32_t TotalBlockCount;
    uint32_t FreeBlockCount;
    uint32_t UsedBlockCount;
    uint32_t ReservedBlockCount;
    uint32_t BadBlockCount;
    uint32_t StoredDataItemCount;
    uint8_t Reserved[256];
} UserDataStorageInfo;

/* The four user data item I/O controls (input, filled in place). */
typedef struct UserDataItemRecord {
    uint32_t DataItemIdentifier; /* a user data item id in the low 16 bits */
    uint32_t DataItemSize;       /* at most VKRJ2534_MAX_USER_DATA_ITEM_SIZE */
    uint8_t DataItemBuffer[VKRJ2534_MAX_USER_DATA_ITEM_SIZE];
} UserDataItemRecord;

/* VKR_IOCTL_GET_ORVANE_INFO (output). */
typedef struct OrvaneInfo {
    uint32_t SupportedVehicleDisplays; /* VKRJ2534_VEHICLE_DISPLAY_* bits */
    uint32_t VehiclePidCount;
    uint8_t Reserved[256];
} OrvaneInfo;

/* VKR_IOCTL_GET_ORVANE_DISPLAY_INFO (input, filled in place). */
typedef struct DisplayInfo {
    uint32_t VehicleDisplay; /* one display bit, set by the caller */
    uint32_t DefaultPageCount;
    uint32_t NumberOfLines;
    uint32_t LineCharacterCount;
    uint8_t Reserved[256];
} DisplayInfo;

/* VKR_IOCTL_GET_ORVANE_PID_INFO (input, filled in place). */
typedef struct PidInfo {
    uint32_t PidIndex; /* set by the caller */
    uint32_t PidNumber;
    uint32_t DefaultPrecision;
    char Acronym[20];
    char Units[30];
    char Name[100];
    uint8_t Alignment[2];
    uint8_t Reserved[256];
} PidInfo;

/* VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION (input, filled in place). */
typedef struct DefaultPageDefinition {
    uint32_t VehicleDisplay; /* set by the caller */
    uint32_t PageNumber;     /* set by the caller, 1 to 8 */
    char PageDefinition[512];
    uint8_t Reserved[256];
} DefaultPageDefinition;

/* ---- SAE J2534 records of the channel-level I/O controls ------------------------------------- */

typedef struct SBYTE_ARRAY {
    uint32_t NumOfBytes;
    uint8_t* BytePtr;
} SBYTE_ARRAY;

typedef struct SCONFIG {
    uint32_t Parameter;
    uint32_t Value;
} SCONFIG;

typedef struct SCONFIG_LIST {
    uint32_t NumOfParams;
    SCONFIG* ConfigPtr;
} SCONFIG_LIST;

/* VKR_IOCTL_GET_J1850_STATS (output). */
typedef struct J1850Stats {
    uint32_t StructRevision;
    uint32_t PendingRxCount;
    uint32_t PendingTxCount;
    uint32_t RxBufferOverflowCount;
    uint32_t TxBufferOverflowCount;
    uint32_t numJ1850MessagesReceivedTotal;
    uint32_t numJ1850MessagesTransmittedTotal;
    uint32_t numJ1850MessagesBadCRC;
    uint32_t rxBufferHighWaterMark;
    uint32_t txBufferHighWaterMark;
    uint32_t numTimesBreakDetected;
    uint32_t numTimesLostArbitration;
    uint32_t numTimesLostArbitrationDuringEOD;
    uint32_t numTimesTooManyBytesReceived;
    uint32_t numTimesShortSOFReceived;
    uint32_t numTimesLongSOFReceived;
    uint32_t numTimesPulseTooShort;
    uint32_t numTimesPulseTooLong;
    uint32_t numTimesShortDataReceived;
    uint32_t numTimesEmptyDataReceived;
    uint32_t numTimesBusActiveEODReceived;
    uint32_t numTimesShortEODReceived;
    uint32_t numTimesIFRReceived;
    uint32_t numTimesShortNBReceived;
    uint32_t numTimesLongNBReceived;
    uint32_t numFiltersUsed;
    uint32_t numMessagesRejectedByFilter;
    uint8_t Reserved[256];
} J1850Stats;

/* VKR_IOCTL_GET_CAN_STATS (output). */
typedef struct CANStats {
    uint32_t RXCount;
    uint32_t TXCount;
    uint32_t rxBufferOverflowCount;
    uint32_t txBufferOverflowCount;
    uint32_t numCANMessagesReceivedTotal;
    uint32_t numCANMessagesTransmittedTotal;
    uint32_t rxBufferHighWaterMark;
    uint32_t txBufferHighWaterMark;
    uint32_t numFiltersUsed;
    uint8_t Reserved[256];
} CANStats;

VKRJ2534_STATIC_ASSERT(sizeof(DeviceInfo) == 724, "DeviceInfo layout");
VKRJ2534_STATIC_ASSERT(offsetof(DeviceInfo, DeviceType) == 208, "DeviceInfo layout");
VKRJ2534_STATIC_ASSERT(sizeof(UserDataStorageInfo) == 280, "UserDataStorageInfo layout");
VKRJ2534_STATIC_ASSERT(sizeof(UserDataItemRecord) == 1032, "UserDataItemRecord layout");
VKRJ2534_STATIC_ASSERT(sizeof(OrvaneInfo) == 264, "OrvaneInfo layout");
VKRJ2534_STATIC_ASSERT(sizeof(DisplayInfo) == 272, "DisplayInfo layout");
VKRJ2534_STATIC_ASSERT(sizeof(PidInfo) == 420, "PidInfo layout");
VKRJ2534_STATIC_ASSERT(offsetof(PidInfo, Reserved) == 164, "PidInfo layout");
VKRJ2534_STATIC_ASSERT(sizeof(DefaultPageDefinition) == 776, "DefaultPageDefinition layout");
VKRJ2534_STATIC_ASSERT(sizeof(J1850Stats) == 364, "J1850Stats layout");
VKRJ2534_STATIC_ASSERT(sizeof(CANStats) == 292, "CANStats layout");
VKRJ2534_STATIC_ASSERT(sizeof(PASSTHRU_MSG) == 4152, "PASSTHRU_MSG layout");

/* ---- Callbacks ------------------------------------------------------------------------------- */

/* Reflash progress, fraction 0 to 1; called before the download, after each chunk and at the end,
 * on the reflashing thread with the library lock held. Returns false to stop the reflash. */
typedef bool (*ReflashProgressCallback)(double fraction, uintptr_t userData);

/* ---- Entry points ---------------------------------------------------------------------------- */

/* Installs the library's log sink (null switches logging off); verbose adds message dumps. */
VKRJ2534_API void VKRJ2534_SetLibraryLogSink(LogSinkCallback callback, uintptr_t userData, bool verbose);

/* Installs the one log sink of every data port (transport failures, opened and closed ports); null
 * switches it off. Set it before ports exist. */
VKRJ2534_API void VKRJ2534_SetDataPortLogSink(LogSinkCallback callback, uintptr_t userData);

/* Installs one filter for both sinks above: a line is formatted and passed on only while the filter
 * returns true. Null (the default) passes every line to an installed sink. */
VKRJ2534_API void VKRJ2534_SetLogFilter(LogFilterCallback filter);

/* Deletes the library's device object (an open device is dropped without a close). Always 0;
 * harmless when repeated. A later call of another entry point starts afresh. */
VKRJ2534_API int VKRJ2534_ShutdownLibrary(void);

/* Searches for a device of the target type (VKRJ2534_TARGET_*), opens it and returns its DeviceID.
 * pName is only logged. Takes 5500 ms or more when no device answers. */
VKRJ2534_API J2534Status VKRJ2534_PassThruOpen(const void* pName, uint32_t* pDeviceID,
                                               uint32_t TargetDeviceType);

/* Closes the session (the session ends whatever the result). */
VKRJ2534_API J2534Status VKRJ2534_PassThruClose(uint32_t DeviceID);

/* The device's firmware version, the library's version ("v1.0.4635") and the API version ("04.04");
 * each buffer holds at least VKRJ2534_TEXT_BUFFER_SIZE bytes. */
VKRJ2534_API J2534Status VKRJ2534_PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion,
                                                      char* pDllVersion, char* pApiVersion);

/* The text of the latest ERR_FAILED (UTF-8), or the device's own when the latest call left none;
 * the buffer holds at least VKRJ2534_TEXT_BUFFER_SIZE bytes. Reading it does not clear it. */
VKRJ2534_API J2534Status VKRJ2534_PassThruGetLastError(char* pErrorDescription);

/* Standard and vendor I/O controls. A record that carries an input goes in pInput and is filled in
 * place; an output-only record goes in pOutput. */
VKRJ2534_API J2534Status VKRJ2534_PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                void* pOutput);

/* Checks that the open device still answers. */
VKRJ2534_API J2534Status VKRJ2534_PingDevice(uint32_t DeviceID);

/* Replaces the device's firmware with the image in an open firmware file (read from its start).
 * Drops an open session. strResultDescription (may be null) receives the outcome text. */
VKRJ2534_API bool VKRJ2534_PerformFirmwareReflash(PFile* pFirmwareFile, PWideString* strResultDescription,
                                                  ReflashProgressCallback pProgressCallback,
                                                  uintptr_t userData);

/* Checks a firmware file as the reflash does before it touches the device (header, type and size),
 * then puts the file back at the position it was read from. True for a file the reflash accepts;
 * otherwise strResultDescription (may be null) receives the text the reflash would end with. */
VKRJ2534_API bool VKRJ2534_CheckFirmwareFile(PFile* pFirmwareFile, PWideString* strResultDescription);

#ifdef __cplusplus
}
#endif

#endif
