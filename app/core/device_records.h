// The device link's I/O control records that the application keeps in its cache.
//
// These are the records of the device link's public header devicelink/vkrj2534.h, with the same
// names, field order and sizes. Once that header exists this file only includes it (the layout
// checks in device_cache.cpp stay and guard the switch).
#pragma once

#include <cstdint>

// VKR_IOCTL_GET_USER_DATA_STORAGE_INFO (output).
struct UserDataStorageInfo {
    uint32_t TotalBlockCount;
    uint32_t FreeBlockCount;
    uint32_t UsedBlockCount;
    uint32_t ReservedBlockCount;
    uint32_t BadBlockCount;
    uint32_t StoredDataItemCount;
    uint8_t Reserved[256];
};

// The four user data item I/O controls (input, filled in place).
struct UserDataItemRecord {
    uint32_t DataItemIdentifier; // a UserDataItemId in the low 16 bits
    uint32_t DataItemSize;       // at most 1024
    uint8_t DataItemBuffer[1024];
};

// VKR_IOCTL_GET_ORVANE_INFO (output).
struct OrvaneInfo {
    uint32_t SupportedVehicleDisplays; // 1 HUD, 2 DIC, 4 radio
    uint32_t VehiclePidCount;
    uint8_t Reserved[256];
};

// VKR_IOCTL_GET_ORVANE_DISPLAY_INFO (input, filled in place).
struct DisplayInfo {
    uint32_t VehicleDisplay; // one display bit, set by the caller
    uint32_t DefaultPageCount;
    uint32_t NumberOfLines;
    uint32_t LineCharacterCount;
    uint8_t Reserved[256];
};

// VKR_IOCTL_GET_ORVANE_PID_INFO (input, filled in place). Texts are NUL-terminated UTF-8.
struct PidInfo {
    uint32_t PidIndex; // set by the caller
    uint32_t PidNumber;
    uint32_t DefaultPrecision;
    char Acronym[20];
    char Units[30];
    char Name[100];
    uint8_t Alignment[2];
    uint8_t Reserved[256];
};

// VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION (input, filled in place).
struct DefaultPageDefinition {
    uint32_t VehicleDisplay; // set by the caller
    uint32_t PageNumber;     // set by the caller
    char PageDefinition[512];
    uint8_t Reserved[256];
};
