// User data items: the ids of the items the device stores for the application, and the
// application's own byte layout of a page text, an alarm and a user calculation PID inside them.
// Pure functions without locks; the cache (device_cache.h) applies them to its items.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/pcontainers.h"
#include "runtime/pstring.h"

// Bits 15-12 profile 1 to 3, bits 11-8 item type, bits 7-0 index. For a page definition the index
// holds the display code (1 HUD, 2 DIC, 3 radio) in bits 7-4 and the page in bits 3-0. 0 is invalid.
typedef uint16_t UserDataItemId;

enum UserDataItemType : uint32_t {
    UserDataItemTypeOther = 0x000,
    UserDataItemTypePageDefinition = 0x100,
    UserDataItemTypeAlarm = 0x200,
    UserDataItemTypeCalcPid = 0x300,
};

// The size of the device's item buffer; a longer item cannot be written.
const uint32_t UserDataItemMaxSize = 1024;
// The longest items the encoders below can make.
const uint32_t AlarmItemMaxSize = 307;
const uint32_t CalcPidItemMaxSize = 335;
// Version byte at the start of an alarm and a calculation PID item.
const uint8_t UserDataItemVersion = 1;

// Display bits of SupportedVehicleDisplays and VehicleDisplay.
enum VehicleDisplayBit : uint32_t {
    VehicleDisplayHud = 1,
    VehicleDisplayDic = 2,
    VehicleDisplayRadio = 4,
};

// The user calculation PIDs appear in the PID table as numbers 20000 to 20007.
const uint32_t CalcPidNumberFirst = 20000;
const uint32_t CalcPidCount = 8;

// A cached item: its id and an owned copy of its bytes. Copies are deep.
struct UserDataItem {
    UserDataItemId id = 0;
    PArray<unsigned char> bytes;

    void SetBytes(const unsigned char* data, uint32_t size);
};

// An alarm as the editors, the cache and the import and export exchange it. Texts are
// NUL-terminated Latin-1.
struct AlarmRecord {
    uint8_t enabled;
    uint8_t display_mask; // display bits
    uint8_t flags;        // 1 audible, 2 continuous
    uint8_t app_flags;
    uint8_t duration; // seconds
    uint8_t beep_type;
    char display_text[100];
    char condition_expression[200];
};

// A user calculation PID. Texts are NUL-terminated Latin-1.
struct CalcPidRecord {
    uint8_t valid;
    uint8_t flags;
    uint8_t app_flags;
    uint8_t default_precision;
    char acronym[10];
    char units[20];
    char name[100];
    char calculation_expression[200];
};

// Profile 1 to 3 (else 0), type bits or-ed in, plus the index (above 255 gives 0).
UserDataItemId MakeUserDataItemId(uint32_t profile, uint32_t typeBits, uint32_t index);
// Profile bits, type bits and display code (display bit 1, 2, 4; another value adds nothing), plus
// the page (above 15 gives 0).
UserDataItemId MakePageDefinitionItemId(uint32_t profile, uint32_t typeBits, uint32_t displayBit,
                                        uint32_t page);

// Page definition item: the text in UTF-8 and one NUL.
void EncodePageDefinitionItem(const PWideString& text, PArray<unsigned char>& bytes);
// The bytes up to the first NUL (all when there is none) read as UTF-8; each ill-formed sequence
// reads as U+FFFD.
PWideString DecodePageDefinitionItem(const unsigned char* bytes, uint32_t size);

// Version 1, the byte fields, then each text up to its NUL (at most its width - 1 bytes) and a NUL.
void EncodeAlarmItem(const AlarmRecord& record, PArray<unsigned char>& bytes);
void EncodeCalcPidItem(const CalcPidRecord& record, PArray<unsigned char>& bytes);
// False for a wrong version, an item that ends early or a text without its NUL within its width.
// The record is zeroed first; on false it holds what was decoded before the failure, its texts
// always NUL-terminated.
bool DecodeAlarmItem(const unsigned char* bytes, uint32_t size, AlarmRecord& record);
bool DecodeCalcPidItem(const unsigned char* bytes, uint32_t size, CalcPidRecord& record);

// An item's bytes as a task argument (run loop arguments hold texts and numbers): two lower-case hex
// digits per byte. The decoder refuses an odd length or a character that is not a hex digit.
PWideString UserDataItemBytesToText(const PArray<unsigned char>& bytes);
bool UserDataItemBytesFromText(const PWideString& text, PArray<unsigned char>& bytes);

// Text helpers of the simple page editor, over UTF-8 text.
// Copies the characters before the first "{" into `before` and those up to the next "}" into
// `inside`; returns the position just after that "}" (the end of the text when there is no "{").
// Either buffer may be null. Each gets at most size - 1 characters and a NUL after them; the
// rest of a longer part is skipped.
size_t SplitAtBraces(const char* text, char* before, size_t beforeSize, char* inside, size_t insideSize);
// The leading decimal integer as atoi reads it (white space, a sign, digits; 0 without digits),
// clamped to the 32-bit range; also stored in *value when it is not null.
int32_t ParseDecimalInt(const char* text, int32_t* value);
