// PassThruIoctl: the dispatch by IoctlID and the device-level I/O controls (device information,
// storage statistics, user data items, the display controller's tables, reformat, voltages).
//
// Every handler checks the whole response before it touches the caller's record, so a refused or
// malformed answer leaves the record as it was.
#include <cstring>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_ioctl_util.h"

namespace dev = orvane::device;
using vkrj2534::IoctlHandler;
using vkrj2534::IoctlRequest;
using vkrj2534::Low32;
using vkrj2534::ResponseReader;

namespace {

// The response wait handed to each exchange in this file. Only the reformat control passes a
// different value, dev::kReformatTimeoutMs.
const uint32_t kIoctlTimeoutMs = 500;

// A text field of a record: at most width - 1 bytes, NUL-terminated (the record is zeroed first).
void CopyField(char* field, uint32_t width, const char* text, uint32_t length) {
    // Copies at most width - 1 bytes and then forces a NUL into the last byte. Example: width 32
    // and length 40 copy 31 bytes and set byte 31 to 0. Bytes between the copied text and the last
    // byte are not written, so they stay whatever the caller's memset left. The text need not end
    // in NUL, because length alone bounds the copy. Width must be at least 1.
    const uint32_t n = length < width - 1 ? length : width - 1;
    std::memcpy(field, text, n);
    field[width - 1] = 0;
}

// Each byte becomes two uppercase hex digits and a space, so the result is exactly length * 3
// characters with a trailing space. Example: {0x0A, 0xFF} gives "0A FF ".
PWideString HexBytes(const uint8_t* data, uint32_t length) {
    static const PWChar hex[] = u"0123456789ABCDEF";
    PWideString text;
    text.Reserve(length * 3);
    for (uint32_t i = 0; i < length; ++i) {
        text.Append(hex[data[i] >> 4]);
        text.Append(hex[data[i] & 0x0F]);
        text.Append(u' ');
    }
    return text;
}

// Request of a control with only fixed u32 inputs: ChannelID, IoctlID, inputs.
struct SimpleRequest {
    // Room for the 8-byte header plus two u32 inputs. Add does not check the room, and the
    // handlers here add at most two values.
    uint8_t bytes[16];
    // Starts at 8 because the constructor has already written ChannelID and IoctlID.
    uint32_t length = 8;
    SimpleRequest(uint32_t channelId, uint32_t ioctlId) {
        // Big-endian, like every field that ResponseReader and IoctlRequest carry in this file.
        WriteBigEndian32(bytes, channelId);
        WriteBigEndian32(bytes + 4, ioctlId);
    }
    void Add(uint32_t value) {
        WriteBigEndian32(bytes + length, value);
        length += 4;
    }
};

} // namespace

// ---- Dispatch --------------------------------------------------------------------------------------

J2534Status VKRJ2534Class::PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput) {
    LogMessage(u"PassThruIoctl() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x",
               ChannelID, IoctlID, Low32(pInput), Low32(pOutput));
    // Every handler has this signature, so one table can point at all of them.
    typedef J2534Status (VKRJ2534Class::*Handler)(uint32_t, uint32_t, void*, void*);
    struct Entry {
        uint32_t id;
        const PWChar* name;
        Handler handler;
    };
    // Function-local static, so it is built once. The loop searches it linearly and the first
    // entry whose id matches wins. The four user-data ids share one handler, which tells them
    // apart by the IoctlID it is passed.
    static const Entry table[] = {
        {GET_CONFIG, u"GET_CONFIG", &VKRJ2534Class::PassThruIoctl_GetConfig},
        {SET_CONFIG, u"SET_CONFIG", &VKRJ2534Class::PassThruIoctl_SetConfig},
        {READ_VBATT, u"READ_VBATT", &VKRJ2534Class::PassThruIoctl_ReadVBatt},
        {FIVE_BAUD_INIT, u"FIVE_BAUD_INIT", &VKRJ2534Class::PassThruIoctl_FiveBaudInit},
        {FAST_INIT, u"FAST_INIT", &VKRJ2534Class::PassThruIoctl_FastInit},
        {CLEAR_TX_BUFFER, u"CLEAR_TX_BUFFER", &VKRJ2534Class::PassThruIoctl_ClearTxBuffer},
        {CLEAR_RX_BUFFER, u"CLEAR_RX_BUFFER", &VKRJ2534Class::PassThruIoctl_ClearRxBuffer},
        {CLEAR_PERIODIC_MSGS, u"CLEAR_PERIODIC_MSGS", &VKRJ2534Class::PassThruIoctl_ClearPeriodicMsgs},
        {CLEAR_MSG_FILTERS, u"CLEAR_MSG_FILTERS", &VKRJ2534Class::PassThruIoctl_ClearMsgFilters},
        {CLEAR_FUNCT_MSG_LOOKUP_TABLE, u"CLEAR_FUNCT_MSG_LOOKUP_TABLE",
         &VKRJ2534Class::PassThruIoctl_ClearFunctMsgLookupTable},
        {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, u"ADD_TO_FUNCT_MSG_LOOKUP_TABLE",
         &VKRJ2534Class::PassThruIoctl_AddToFunctMsgLookupTable},
        {DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, u"DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE",
         &VKRJ2534Class::PassThruIoctl_DeleteFromFunctMsgLookupTable},
        {READ_PROG_VOLTAGE, u"READ_PROG_VOLTAGE", &VKRJ2534Class::PassThruIoctl_ReadProgVoltage},
        {VKR_IOCTL_GET_DEVICE_INFO, u"VKR_IOCTL_GET_DEVICE_INFO",
         &VKRJ2534Class::PassThruIoctl_VKR_GetDeviceInfo},
        {VKR_IOCTL_GET_USER_DATA_STORAGE_INFO, u"VKR_IOCTL_GET_USER_DATA_STORAGE_INFO",
         &VKRJ2534Class::PassThruIoctl_VKR_GetUserDataStorageInfo},
        {VKR_IOCTL_GET_USER_DATA_ITEM_SIZE, u"VKR_IOCTL_GET_USER_DATA_ITEM_SIZE",
         &VKRJ2534Class::PassThruIoctl_VKR_UserDataItemXXX},
        {VKR_IOCTL_READ_USER_DATA_ITEM, u"VKR_IOCTL_READ_USER_DATA_ITEM",
         &VKRJ2534Class::PassThruIoctl_VKR_UserDataItemXXX},
        {VKR_IOCTL_WRITE_USER_DATA_ITEM, u"VKR_IOCTL_WRITE_USER_DATA_ITEM",
         &VKRJ2534Class::PassThruIoctl_VKR_UserDataItemXXX},
        {VKR_IOCTL_ERASE_USER_DATA_ITEM, u"VKR_IOCTL_ERASE_USER_DATA_ITEM",
         &VKRJ2534Class::PassThruIoctl_VKR_UserDataItemXXX},
        {VKR_IOCTL_GET_J1850_STATS, u"VKR_IOCTL_GET_J1850_STATS",
         &VKRJ2534Class::PassThruIoctl_VKR_GetJ1850Stats},
        {VKR_IOCTL_GET_CAN_STATS, u"VKR_IOCTL_GET_CAN_STATS", &VKRJ2534Class::PassThruIoctl_VKR_GetCANStats},
        {VKR_IOCTL_GET_ORVANE_INFO, u"VKR_IOCTL_GET_ORVANE_INFO",
         &VKRJ2534Class::PassThruIoctl_VKR_GetOrvaneInfo},
        {VKR_IOCTL_GET_ORVANE_DISPLAY_INFO, u"VKR_IOCTL_GET_ORVANE_DISPLAY_INFO",
         &VKRJ2534Class::PassThruIoctl_VKR_GetOrvaneDisplayInfo},
        {VKR_IOCTL_GET_ORVANE_PID_INFO, u"VKR_IOCTL_GET_ORVANE_PID_INFO",
         &VKRJ2534Class::PassThruIoctl_VKR_GetOrvanePidInfo},
        {VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, u"VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION",
         &VKRJ2534Class::PassThruIoctl_VKR_GetOrvaneDefaultPageDefinition},
        {VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, u"VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA",
         &VKRJ2534Class::PassThruIoctl_VKR_ReformatUserDataStorageArea},
    };
    for (const Entry& entry : table) {
        if (entry.id != IoctlID) continue;
        LogMessage(u"PassThruIoctl() IoctlID = %s", entry.name);
        // IoctlID is passed through so that a shared handler can branch on it.
        return (this->*entry.handler)(ChannelID, IoctlID, pInput, pOutput);
    }
    // An unknown id returns without any device check and without sending anything.
    LogMessage(u"Unknown IoctlID!");
    LogMessage(u"PassThruIoctl() returning ERR_INVALID_IOCTL_ID.");
    return ERR_INVALID_IOCTL_ID;
}

// ---- Device information ----------------------------------------------------------------------------

J2534Status VKRJ2534Class::PassThruIoctl_VKR_GetDeviceInfo(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                           void* pOutput) {
    // Same shape as the other handlers: log, check the device and channel, check the pointer, send
    // ChannelID and IoctlID, parse the reply, then fill the record. Any early return hands back
    // the status from the check or the exchange.
    IoctlHandler h(*this, u"PassThruIoctl_VKR_GetDeviceInfo");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckDevice(ChannelID);
    if (status != STATUS_NOERROR) return status;
    if (!pOutput) return h.Refuse(u"pOutput is NULL!", ERR_NULL_PARAMETER);
    h.Log(u"Sending PASS_THRU_IOCTL command...");
    SimpleRequest request(ChannelID, IoctlID);
    const CommandPacket* response = h.Exchange(request.bytes, request.length, kIoctlTimeoutMs, &status);
    if (!response) return status;

    // Each reader here starts at offset 4 of the response data, so the first four bytes are not
    // parsed by these handlers.
    ResponseReader reader(*response, 4);
    uint32_t signature = 0, apiRevision = 0, deviceType = 0;
    const char* texts[5];
    uint32_t lengths[5];
    // Reply layout: Signature, ApiRevision, five texts, then DeviceType. The loop stops at the
    // first short field, and Invalid is returned before pOutput is touched.
    bool ok = reader.U32(&signature) && reader.U32(&apiRevision);
    for (int i = 0; ok && i < 5; ++i)
        ok = reader.Text(&texts[i], &lengths[i]);
    ok = ok && reader.U32(&deviceType);
    if (!ok) return h.Invalid();

    // Zeroing first supplies the padding NULs that CopyField leaves unwritten.
    DeviceInfo* info = static_cast<DeviceInfo*>(pOutput);
    std::memset(info, 0, sizeof(*info));
    info->Signature = signature;
    info->ApiRevision = apiRevision;
    // fields and widths pair by index. Each width is the array's own sizeof, so a longer device
    // text is cut to width - 1 bytes.
    char* fields[5] = {info->ManufacturerName, info->ProductName, info->ModelNumber, info->SerialNumber,
                       info->HardwareId};
    const uint32_t widths[5] = {sizeof(info->ManufacturerName), sizeof(info->ProductName),
                                sizeof(info->ModelNumber), sizeof(info->SerialNumber),
                                sizeof(info->HardwareId)};
    for (int i = 0; i < 5; ++i)
        CopyField(fields[i], widths[i], texts[i], lengths[i]);
    info->DeviceType = deviceType;

    h.LogSuccess(IoctlID);
    h.Log(u"Signature = 0x%08X", info->Signature);
    h.Log(u"ApiRevision = %u", info->ApiRevision);
    // IsLogEnabled is asked first so that the Latin-1 to UTF-16 conversion is skipped when no line
    // would be written.
    if (IsLogEnabled())
        h.Log(u"ManufacturerName = %s", PLatin1ToWideString(info->ManufacturerName).GetBuffer());
    if (IsLogEnabled()) h.Log(u"ProductName = %s", PLatin1ToWideString(info->ProductName).GetBuffer());
    if (IsLogEnabled()) h.Log(u"ModelNumber = %s", PLatin1ToWideString(info->ModelNumber).GetBuffer());
    if (IsLogEnabled()) h.Log(u"SerialNumber = %s", PLatin1ToWideString(info->SerialNumber).GetBuffer());
    if (IsLogEnabled()) h.Log(u"HardwareId = %s", PLatin1ToWideString(info->HardwareId).GetBuffer());
    h.Log(u"DeviceType = 0x%08X", info->DeviceType);
    return STATUS_NOERROR;
}

J2534Status VKRJ2534Class::PassThruIoctl_VKR_GetUserDataStorageInfo(uint32_t ChannelID, uint32_t IoctlID,
                                                                    void* pInput, void* pOutput) {
    IoctlHandler h(*this, u"PassThruIoctl_VKR_GetUserDataStorageInfo");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckDevice(ChannelID);
    if (status != STATUS_NOERROR) return status;
    if (!pOutput) return h.Refuse(u"pOutput is NULL!", ERR_NULL_PARAMETER);
    h.Log(u"Sending PASS_THRU_IOCTL command...");
    SimpleRequest request(ChannelID, IoctlID);
    const CommandPacket* response = h.Exchange(request.bytes, request.length, kIoctlTimeoutMs, &status);
    if (!response) return status;

    // Six counters in a fixed order: total, free, used, reserved, bad, stored items. A reply
    // shorter than 24 bytes after the offset is refused.
    ResponseReader reader(*response, 4);
    uint32_t counters[6];
    for (uint32_t& counter : counters)
        if (!reader.U32(&counter)) return h.Invalid();

    UserDataStorageInfo* info = static_cast<UserDataStorageInfo*>(pOutput);
    std::memset(info, 0, sizeof(*info));
    info->TotalBlockCount = counters[0];
    info->FreeBlockCount = counters[1];
    info->UsedBlockCount = counters[2];
    info->ReservedBlockCount = counters[3];
    info->BadBlockCount = counters[4];
    info->StoredDataItemCount = counters[5];
    h.LogSuccess(IoctlID);
    h.Log(u"TotalBlockCount = %u", info->TotalBlockCount);
    h.Log(u"FreeBlockCount = %u", info->FreeBlockCount);
    h.Log(u"UsedBlockCount = %u", info->UsedBlockCount);
    h.Log(u"ReservedBlockCount = %u", info->ReservedBlockCount);
    h.Log(u"BadBlockCount = %u", info->BadBlockCount);
    h.Log(u"StoredDataItemCount = %u", info->StoredDataItemCount);
    return STATUS_NOERROR;
}

// ---- User data items -------------------------------------------------------------------------------

J2534Status VKRJ2534Class::PassThruIoctl_VKR_UserDataItemXXX(uint32_t ChannelID, uint32_t IoctlID,
                                                             void* pInput, void* pOutput) {
    // Serves size, read, write and erase. The record arrives through pInput and is both input and
    // output; pOutput is never used. Erase falls through every branch and needs only a matching
    // response.
    IoctlHandler h(*this, u"PassThruIoctl_VKR_UserDataItemXXX");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckDevice(ChannelID);
    if (status != STATUS_NOERROR) return status;
    if (!pInput) return h.Refuse(u"pInput is NULL!", ERR_NULL_PARAMETER);
    UserDataItemRecord* record = static_cast<UserDataItemRecord*>(pInput);
    const bool isSize = IoctlID == VKR_IOCTL_GET_USER_DATA_ITEM_SIZE;
    const bool isRead = IoctlID == VKR_IOCTL_READ_USER_DATA_ITEM;
    const bool isWrite = IoctlID == VKR_IOCTL_WRITE_USER_DATA_ITEM;

    IoctlRequest request;
    if (!request.Open())
        return h.Fail(u"Failed to open request data buffer", u"Failed to open request data buffer.");
    // The && chain stops at the first failed write. One failure flag therefore covers the whole
    // request.
    bool written =
        request.PutU32(ChannelID) && request.PutU32(IoctlID) && request.PutU32(record->DataItemIdentifier);
    if (written && isWrite) {
        // The size check comes before PutBytes, so no more than VKRJ2534_MAX_USER_DATA_ITEM_SIZE
        // bytes are read from DataItemBuffer. An oversized write returns ERR_NOT_SUPPORTED without
        // sending anything.
        if (record->DataItemSize > VKRJ2534_MAX_USER_DATA_ITEM_SIZE) {
            h.Log(u"Data item size is larger than supported data item buffer size!");
            h.Log(u"returning ERR_NOT_SUPPORTED.");
            return ERR_NOT_SUPPORTED;
        }
        written = request.PutU32(record->DataItemSize) &&
                  request.PutBytes(record->DataItemBuffer, record->DataItemSize);
    }
    if (!written) return h.Fail(u"Failed writing to memory buffer", u"Failed writing to memory buffer.");

    h.Log(u"Sending PASS_THRU_IOCTL command...");
    const CommandPacket* response = h.Exchange(request.Data(), request.Size(), kIoctlTimeoutMs, &status);
    if (!response) return status;

    // Only size and read parse a body. Write and erase succeed on any response the exchange
    // accepts.
    if (isSize || isRead) {
        ResponseReader reader(*response, 4);
        uint32_t size = 0;
        if (!reader.U32(&size)) return h.Invalid();
        if (isRead) {
            // The device's size is checked against the buffer limit before anything is copied into
            // the caller's DataItemBuffer.
            if (size > VKRJ2534_MAX_USER_DATA_ITEM_SIZE) {
                h.Log(u"Data item size is larger than supported data item buffer size!");
                h.Log(u"returning ERR_NOT_SUPPORTED.");
                return ERR_NOT_SUPPORTED;
            }
            // The data starts at offset 8: the 4 skipped bytes plus the 4-byte size. Example: a
            // size of 20 needs at least 28 data bytes. The sum is done in size_t, not uint32_t.
            if (response->Data.size() < 8 + static_cast<size_t>(size)) return h.Invalid();
            std::memcpy(record->DataItemBuffer, response->Data.data() + 8, size);
        }
        // For a size query only DataItemSize changes and the buffer is left alone. On a failed
        // read this line is never reached.
        record->DataItemSize = size;
    }

    h.LogSuccess(IoctlID);
    h.Log(u"DataItemIdentifier = 0x%04X", record->DataItemIdentifier);
    if (isSize || isRead || isWrite) h.Log(u"DataItemSize = %u", record->DataItemSize);
    // For a write, DataItemSize is still the caller's value, so the dump shows the bytes that were
    // sent.
    if ((isRead || isWrite) && IsLogEnabled())
        h.Log(u"DataItemBuffer = %s", HexBytes(record->DataItemBuffer, record->DataItemSize).GetBuffer());
    return STATUS_NOERROR;
}

// ---- The display controller's own tables -----------------------------------------------------------

J2534Status VKRJ2534Class::PassThruIoctl_VKR_GetOrvaneInfo(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                           void* pOutput) {
    IoctlHandler h(*this, u"PassThruIoctl_VKR_GetOrvaneInfo");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckDevice(ChannelID);
    if (status != STATUS_NOERROR) return status;
    if (!pOutput) return h.Refuse(u"pOutput is NULL!", ERR_NULL_PARAMETER);
    h.Log(u"Sending PASS_THRU_IOCTL command...");
    SimpleRequest request(ChannelID, IoctlID);
    const CommandPacket* response = h.Exchange(request.bytes, request.length, kIoctlTimeoutMs, &status);
    if (!response) return status;

    ResponseReader reader(*response, 4);
    uint32_t displays = 0, pidCount = 0;
    // Two u32 fields, a display value and a PID count. A reply short of either is refused before
    // the record is cleared.
    if (!reader.U32(&displays) || !reader.U32(&pidCount)) return h.Invalid();
    OrvaneInfo* info = static_cast<OrvaneInfo*>(pOutput);
    std::memset(info, 0, sizeof(*info));
    info->SupportedVehicleDisplays = displays;
    info->VehiclePidCount = pidCount;
    h.LogSuccess(IoctlID);
    h.Log(u"SupportedVehicleDisplays = 0x%08X", info->SupportedVehicleDisplays);
    h.Log(u"VehiclePidCount = %u", info->VehiclePidCount);
    return STATUS_NOERROR;
}

J2534Status VKRJ2534Class::PassThruIoctl_VKR_GetOrvaneDisplayInfo(uint32_t ChannelID, uint32_t IoctlID,
                                                                  void* pInput, void* pOutput) {
    IoctlHandler h(*this, u"PassThruIoctl_VKR_GetOrvaneDisplayInfo");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckDevice(ChannelID);
    if (status != STATUS_NOERROR) return status;
    if (!pInput) return h.Refuse(u"pInput is NULL!", ERR_NULL_PARAMETER);
    // The record is input and output: its VehicleDisplay is sent as the single request input.
    DisplayInfo* info = static_cast<DisplayInfo*>(pInput);
    h.Log(u"Sending PASS_THRU_IOCTL command...");
    SimpleRequest request(ChannelID, IoctlID);
    request.Add(info->VehicleDisplay);
    const CommandPacket* response = h.Exchange(request.bytes, request.length, kIoctlTimeoutMs, &status);
    if (!response) return status;

    ResponseReader reader(*response, 4);
    uint32_t values[4];
    for (uint32_t& value : values)
        if (!reader.U32(&value)) return h.Invalid();
    // The whole record is zeroed, so even VehicleDisplay takes the device's echoed value rather
    // than the caller's.
    std::memset(info, 0, sizeof(*info));
    info->VehicleDisplay = values[0];
    info->DefaultPageCount = values[1];
    info->NumberOfLines = values[2];
    info->LineCharacterCount = values[3];
    h.LogSuccess(IoctlID);
    h.Log(u"VehicleDisplay = 0x%08X", info->VehicleDisplay);
    h.Log(u"DefaultPageCount = %u", info->DefaultPageCount);
    h.Log(u"NumberOfLines = %u", info->NumberOfLines);
    h.Log(u"LineCharacterCount = %u", info->LineCharacterCount);
    return STATUS_NOERROR;
}

J2534Status VKRJ2534Class::PassThruIoctl_VKR_GetOrvanePidInfo(uint32_t ChannelID, uint32_t IoctlID,
                                                              void* pInput, void* pOutput) {
    IoctlHandler h(*this, u"PassThruIoctl_VKR_GetOrvanePidInfo");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckDevice(ChannelID);
    if (status != STATUS_NOERROR) return status;
    if (!pInput) return h.Refuse(u"pInput is NULL!", ERR_NULL_PARAMETER);
    // PidIndex is the only input. The reply carries index, number and precision as u32, then
    // acronym, units and name as texts.
    PidInfo* info = static_cast<PidInfo*>(pInput);
    h.Log(u"Sending PASS_THRU_IOCTL command...");
    SimpleRequest request(ChannelID, IoctlID);
    request.Add(info->PidIndex);
    const CommandPacket* response = h.Exchange(request.bytes, request.length, kIoctlTimeoutMs, &status);
    if (!response) return status;

    ResponseReader reader(*response, 4);
    uint32_t index = 0, number = 0, precision = 0;
    const char* texts[3];
    uint32_t lengths[3];
    bool ok = reader.U32(&index) && reader.U32(&number) && reader.U32(&precision);
    for (int i = 0; ok && i < 3; ++i)
        ok = reader.Text(&texts[i], &lengths[i]);
    if (!ok) return h.Invalid();

    std::memset(info, 0, sizeof(*info));
    info->PidIndex = index;
    info->PidNumber = number;
    info->DefaultPrecision = precision;
    CopyField(info->Acronym, sizeof(info->Acronym), texts[0], lengths[0]);
    CopyField(info->Units, sizeof(info->Units), texts[1], lengths[1]);
    CopyField(info->Name, sizeof(info->Name), texts[2], lengths[2]);
    h.LogSuccess(IoctlID);
    h.Log(u"PidIndex = %u", info->PidIndex);
    h.Log(u"PidNumber = %u", info->PidNumber);
    h.Log(u"DefaultPrecision = %u", info->DefaultPrecision);
    // These fields are logged as UTF-8, while the device information texts are logged as Latin-1.
    if (IsLogEnabled()) h.Log(u"Acronym = %s", PUtf8ToWideString(info->Acronym).GetBuffer());
    if (IsLogEnabled()) h.Log(u"Units = %s", PUtf8ToWideString(info->Units).GetBuffer());
    if (IsLogEnabled()) h.Log(u"Name = %s", PUtf8ToWideString(info->Name).GetBuffer());
    return STATUS_NOERROR;
}

J2534Status VKRJ2534Class::PassThruIoctl_VKR_GetOrvaneDefaultPageDefinition(uint32_t ChannelID,
                                                                            uint32_t IoctlID, void* pInput,
                                                                            void* pOutput) {
    IoctlHandler h(*this, u"PassThruIoctl_VKR_GetOrvaneDefaultPageDefinition");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckDevice(ChannelID);
    if (status != STATUS_NOERROR) return status;
    if (!pInput) return h.Refuse(u"pInput is NULL!", ERR_NULL_PARAMETER);
    // Two inputs are sent, VehicleDisplay then PageNumber, which fills SimpleRequest's 16 bytes.
    // The reply carries both back, followed by one text.
    DefaultPageDefinition* page = static_cast<DefaultPageDefinition*>(pInput);
    h.Log(u"Sending PASS_THRU_IOCTL command...");
    SimpleRequest request(ChannelID, IoctlID);
    request.Add(page->VehicleDisplay);
    request.Add(page->PageNumber);
    const CommandPacket* response = h.Exchange(request.bytes, request.length, kIoctlTimeoutMs, &status);
    if (!response) return status;

    ResponseReader reader(*response, 4);
    uint32_t display = 0, pageNumber = 0;
    const char* text = nullptr;
    uint32_t length = 0;
    if (!reader.U32(&display) || !reader.U32(&pageNumber) || !reader.Text(&text, &length)) return h.Invalid();
    std::memset(page, 0, sizeof(*page));
    page->VehicleDisplay = display;
    page->PageNumber = pageNumber;
    // A page text longer than the field is cut to sizeof(PageDefinition) - 1 bytes.
    CopyField(page->PageDefinition, sizeof(page->PageDefinition), text, length);
    h.LogSuccess(IoctlID);
    h.Log(u"VehicleDisplay = %u", page->VehicleDisplay);
    h.Log(u"PageNumber = %u", page->PageNumber);
    if (IsLogEnabled()) h.Log(u"PageDefinition = %s", PUtf8ToWideString(page->PageDefinition).GetBuffer());
    return STATUS_NOERROR;
}

// This handler takes no record, so neither pointer is checked or used. Success means only that a
// matching response arrived within the longer reformat wait.
J2534Status VKRJ2534Class::PassThruIoctl_VKR_ReformatUserDataStorageArea(uint32_t ChannelID, uint32_t IoctlID,
                                                                         void* pInput, void* pOutput) {
    IoctlHandler h(*this, u"PassThruIoctl_VKR_ReformatUserDataStorageArea");
    h.LogEntry(ChannelID, IoctlID, pInput, pOutput);
    J2534Status status = h.CheckDevice(ChannelID);
    if (status != STATUS_NOERROR) return status;
    h.Log(u"Sending PASS_THRU_IOCTL command...");
    SimpleRequest request(ChannelID, IoctlID);
    const CommandPacket* response =
        h.Exchange(request.bytes, request.length, dev::kReformatTimeoutMs, &status);
    if (!response) return status;
    h.LogSuccess(IoctlID);
    return STATUS_NOERROR;
}

// ---- Voltages --------------------------------------------------------------------------------------

namespace {

// Shared by the two voltage controls. The log line labels ChannelID as DeviceID, and there is no
// LogEntry or LogSuccess call here.
J2534Status ReadVoltage(VKRJ2534Class& device, const PWChar* name, const PWChar* command, const PWChar* what,
                        uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput) {
    IoctlHandler h(device, name);
    h.Log(u"DeviceID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x", ChannelID, IoctlID,
          Low32(pInput), Low32(pOutput));
    J2534Status status = h.CheckDevice(ChannelID);
    if (status != STATUS_NOERROR) return status;
    if (!pOutput) return h.Refuse(u"pOutput is NULL!", ERR_NULL_PARAMETER);
    h.Log(u"Sending PASS_THRU_IOCTL %s command...", command);
    SimpleRequest request(ChannelID, IoctlID);
    const CommandPacket* response = h.Exchange(request.bytes, request.length, kIoctlTimeoutMs, &status);
    if (!response) return status;
    ResponseReader reader(*response, 4);
    uint32_t millivolts = 0;
    // The reply's first parsed field is a u32 in millivolts.
    if (!reader.U32(&millivolts)) return h.Invalid();
    // memcpy writes four bytes into the void pointer, so pOutput need not be aligned for uint32_t.
    // The stored value stays in millivolts.
    std::memcpy(pOutput, &millivolts, sizeof(millivolts));
    // Only the log converts to volts. Example: 12600 mV prints as 12.6 V.
    h.Log(u"Successfully read %s! Voltage = %.1f V", what, millivolts * 0.001);
    return STATUS_NOERROR;
}

} // namespace

// Battery voltage, through the shared reader.
J2534Status VKRJ2534Class::PassThruIoctl_ReadVBatt(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                   void* pOutput) {
    return ReadVoltage(*this, u"PassThruIoctl_ReadVBatt", u"READ_VBATT", u"vehicle battery voltage",
                       ChannelID, IoctlID, pInput, pOutput);
}

// Programming voltage, through the same reader; only the log texts differ.
J2534Status VKRJ2534Class::PassThruIoctl_ReadProgVoltage(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                         void* pOutput) {
    return ReadVoltage(*this, u"PassThruIoctl_ReadProgVoltage", u"READ_PROG_VOLTAGE", u"programming voltage",
                       ChannelID, IoctlID, pInput, pOutput);
}
