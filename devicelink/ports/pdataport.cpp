// Data port base: log sink, packet dumps, read/write wrappers and the identifier factory.
#include "devicelink/ports/pdataport.h"

#include <atomic>
#include <cstdarg>

#include "devicelink/ports/pdataport_rs232.h"
#include "devicelink/ports/pdataport_transports.h"

namespace {

// Set once before ports exist; atomics keep a late change well-defined all the same.
std::atomic<LogSinkCallback> g_sink{nullptr};
std::atomic<uintptr_t> g_sinkUserData{0};
std::atomic<LogFilterCallback> g_filter{nullptr};

std::atomic<DataPortCreateHook> g_createHook{nullptr};
std::atomic<void*> g_createHookContext{nullptr};

const PWChar kHexDigits[] = u"0123456789ABCDEF";

void AppendHexByte(PWideString& text, uint8_t b) {
    text.Append(kHexDigits[b >> 4]);
    text.Append(kHexDigits[b & 0x0F]);
}

PWChar DumpChar(uint8_t b) {
    return (b >= 32 && b <= 127) ? static_cast<PWChar>(b) : u'.';
}

} // namespace

// ---- Log sink ------------------------------------------------------------------------------------

void SetDataPortLogSink(LogSinkCallback callback, uintptr_t userData) {
    // The user data is stored before the callback, and the callback is stored with release
    // ordering. A reader that acquires a non-null callback in DataPortLog therefore also sees the
    // user data that belongs to it.
    g_sinkUserData.store(userData, std::memory_order_relaxed);
    g_sink.store(callback, std::memory_order_release);
}

void SetLogFilter(LogFilterCallback filter) {
    g_filter.store(filter, std::memory_order_release);
}

// Asked on every line, so a filter can switch logging on and off while ports are in use.
bool LogLinesWanted() {
    LogFilterCallback filter = g_filter.load(std::memory_order_acquire);
    // With no filter installed, every line is wanted.
    return !filter || filter();
}

bool DataPortLogEnabled() {
    // Callers check this first so that no text is built when nobody would receive it.
    return g_sink.load(std::memory_order_acquire) != nullptr && LogLinesWanted();
}

void DataPortLog(const PWChar* format, ...) {
    LogSinkCallback sink = g_sink.load(std::memory_order_acquire);
    // This repeats the checks of DataPortLogEnabled so that direct calls also format nothing
    // without a sink.
    if (!sink || !format || !LogLinesWanted()) return;
    PWideString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    // The sink gets a buffer that lives only as long as `text`, so it must copy anything it keeps
    // after returning.
    sink(g_sinkUserData.load(std::memory_order_relaxed), text.GetBuffer());
}

// ---- PDataPort -----------------------------------------------------------------------------------

PDataPort::PDataPort(uint32_t flags) : flags_(flags) {
    // The flag is only reported here; the base class does nothing else with it.
    if ((flags & DataPortFlagNoAsyncIo) && DataPortLogEnabled())
        DataPortLog(u"WARNING: Asynchronous data port I/O has been disabled!");
}

PDataPort::~PDataPort() {}

bool PDataPort::ReadByte(uint8_t* byte, uint32_t timeoutMs) {
    uint32_t count = 0;
    // A successful read of zero bytes still counts as failure, so the caller's byte is only valid
    // when this returns true.
    return ReadBytes(byte, 1, &count, timeoutMs) && count == 1;
}

bool PDataPort::WriteByte(uint8_t byte) {
    return WriteBytes(&byte, 1);
}

bool PDataPort::ReadData(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) {
    // A failed read dumps nothing, and a successful one dumps exactly *count bytes, not `maximum`.
    if (!ReadBytes(buffer, maximum, count, timeoutMs)) return false;
    DumpReceivedData(buffer, *count);
    return true;
}

bool PDataPort::WriteData(const uint8_t* data, uint32_t length) {
    // Only data that was fully handed to the transport gets a SENT dump.
    if (!WriteBytes(data, length)) return false;
    DumpSentData(data, length);
    return true;
}

void PDataPort::FlushData() {
    // The line is logged before the flush, so it appears even if the transport's flush logs its
    // own errors.
    if (DataPortLogEnabled()) DataPortLog(u"%s: Flushing data port...\n", GetPortName());
    FlushPort();
}

void PDataPort::DumpSentData(const uint8_t* data, uint32_t length) {
    DumpData(u"SENT", data, length);
}

void PDataPort::DumpReceivedData(const uint8_t* data, uint32_t length) {
    DumpData(u"RECV", data, length);
}

void PDataPort::DumpData(const char16_t* direction, const uint8_t* data, uint32_t length) {
    if (!DataPortLogEnabled()) return;
    const PWChar* name = GetPortName();
    // Beyond 32 bytes a single line would get too long, so the dump becomes a header, 16-byte rows
    // and a total. For example, 40 bytes give a header, three HexDumpLines rows and "40 bytes
    // total".
    if (length > 32) {
        DataPortLog(u"%s: %s: BUF:", name, direction);
        HexDumpLines(data, length);
        DataPortLog(u"%s %u bytes total", name, length);
        return;
    }
    // Short form: 3 bytes 41 42 0D become "name: SENT: BUF: 0x41 0x42 0x0D [AB.] 3 bytes total".
    PWideString line;
    line.Format(u"%s: %s: BUF:", name, direction);
    for (uint32_t i = 0; i < length; ++i) {
        line.Append(u" 0x");
        AppendHexByte(line, data[i]);
    }
    line.Append(u" [");
    for (uint32_t i = 0; i < length; ++i)
        line.Append(DumpChar(data[i]));
    PWideString total;
    total.Format(u"] %u bytes total\n", length);
    line.Append(total);
    DataPortLog(u"%s\n", line.GetBuffer());
}

void PDataPort::HexDumpLines(const uint8_t* data, uint32_t length) {
    if (!DataPortLogEnabled()) return;
    const PWChar* name = GetPortName();
    // One row per 16 bytes, with the offset printed as four hex digits. For example, 20 bytes give
    // rows 0000 and 0010, and the second row holds 4 bytes.
    for (uint32_t offset = 0; offset < length; offset += 16) {
        PWideString line;
        line.Format(u"%s: %04X:", name, offset);
        for (uint32_t i = 0; i < 16; ++i) {
            // A tab comes before the first cell, a dash before the ninth and a space before each
            // of the others, splitting the row into two halves of eight.
            line.Append(i == 0 ? u'\t' : (i == 8 ? u'-' : u' '));
            // Past the end of the data, each cell is padded with two spaces so that the character
            // column stays aligned on the last short row.
            if (offset + i < length)
                AppendHexByte(line, data[offset + i]);
            else
                line.Append(u"  ");
        }
        line.Append(u"\t[");
        // The character column gets the same dash between the halves and a space for each missing
        // byte.
        for (uint32_t i = 0; i < 16; ++i) {
            if (i == 8) line.Append(u'-');
            line.Append(offset + i < length ? DumpChar(data[offset + i]) : u' ');
        }
        line.Append(u']');
        DataPortLog(u"%s", line.GetBuffer());
    }
}

// Only the serial transport is listed here; network, Bluetooth and USB ports are never enumerated.
void PDataPort::EnumDataPorts(PStringArray* names, PStringArray* identifiers) {
    PDataPortRs232::GetValidPortList(names, identifiers);
}

// ---- Identifier grammar ----------------------------------------------------------------------------

namespace {

bool IsSpace(PWChar c) {
    // Space plus tab, line feed, vertical tab, form feed and carriage return (the range from \t to
    // \r).
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

int DigitValue(PWChar c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    // 99 is at least any base used here, so the `< base` test in ReadNumber stops at every
    // non-digit.
    return 99;
}

// The number at the start of the text as wcstol reads it (white space, sign, "0x" in base 16,
// leading digits; 0 without digits). False when it is negative or above `maximum`.
bool ReadNumber(const PWChar* text, int base, uint64_t maximum, uint64_t* value) {
    const PWChar* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    // The sign is consumed here, but a minus only rejects the value later if digits follow and
    // they are not all zero. So "-0" reads as 0.
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    // "0x" is skipped only when a hex digit follows, so "0x" alone reads as the number 0 and
    // parsing stops at the x.
    if (base == 16 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) p += 2;
    uint64_t v = 0;
    bool any = false;
    for (; DigitValue(*p) < base; ++p) {
        any = true;
        v = v * base + DigitValue(*p);
        // The range is checked after each digit, so with a maximum no larger than 32 bits, v *
        // base can never overflow 64 bits.
        if (v > maximum) return false;
    }
    // Text with no digits passes and yields 0. For example, an empty port field gives port 0.
    if (negative && any && v != 0) return false;
    *value = v;
    return true;
}

// The text after `marker` inside `field`; false when the field lacks it.
bool TextAfter(const PWideString& field, const PWChar* marker, PWideString* out) {
    // The first occurrence of the marker is used, and everything after it up to the end of the
    // field is returned.
    int at = field.Find(marker);
    if (at < 0) return false;
    *out = field.Mid(static_cast<uint32_t>(at) + static_cast<uint32_t>(PStrLen(marker)));
    return true;
}

bool IsSafeSerialName(const PWideString& name) {
    // ".." is rejected even though each single dot is allowed by the character test below.
    if (name.Find(u"..") >= 0) return false;
    for (uint32_t i = 0; i < name.GetLength(); ++i) {
        PWChar c = name.GetBuffer()[i];
        bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                  c == u'.' || c == u'_' || c == u'-';
        if (!ok) return false;
    }
    return true;
}

bool ParseSocketRest(const PWideString& rest, DataPortIdentifier* out) {
    PWideString host;
    PWideString portText;
    // The last colon separates the port, so in "[::1]:8080" the host is "[::1]" and the port is
    // 8080. Text without any colon is read entirely as the port, with an empty host.
    int colon = rest.ReverseFind(u':');
    if (colon >= 0) {
        host = rest.Left(static_cast<uint32_t>(colon));
        portText = rest.Mid(static_cast<uint32_t>(colon) + 1);
    } else {
        portText = rest;
    }
    uint64_t port = 0;
    if (!ReadNumber(portText.GetBuffer(), 10, 0xFFFF, &port)) return false;
    out->hostKind = DataPortHostIPv4Text;
    // The brackets are stripped and the host kind becomes bracketed. A host with no brackets keeps
    // the IPv4-text kind.
    if (host.GetLength() >= 2 && host.StartsWith(u'[') && host.EndsWith(u']')) {
        host = host.Mid(1, host.GetLength() - 2);
        out->hostKind = DataPortHostBracketed;
    }
    out->host = host;
    out->port = static_cast<uint16_t>(port);
    return true;
}

// Cuts the text at the first `count` - 1 ampersands: fields 0 .. count-2 and the remainder.
void SplitFields(const PWideString& rest, uint32_t count, PWideString* fields) {
    PWideString remaining = rest;
    // Each pass takes text up to the next ampersand. Once the ampersands run out, the remaining
    // fields become empty: "VID_1&PID_2" split into 3 gives "VID_1", "PID_2" and "".
    for (uint32_t i = 0; i + 1 < count; ++i) {
        int amp = remaining.Find(u'&');
        if (amp < 0) {
            fields[i] = remaining;
            remaining.Clear();
            continue;
        }
        fields[i] = remaining.Left(static_cast<uint32_t>(amp));
        remaining = remaining.Mid(static_cast<uint32_t>(amp) + 1);
    }
    // The last field keeps any further ampersands.
    fields[count - 1] = remaining;
}

bool ParseUsbIds(const PWideString& vidField, const PWideString& pidField, DataPortIdentifier* out) {
    PWideString vidText;
    PWideString pidText;
    // VID_ is looked for only in the first field and PID_ only in the second, so the order is
    // fixed.
    if (!TextAfter(vidField, u"VID_", &vidText) || !TextAfter(pidField, u"PID_", &pidText)) return false;
    uint64_t vid = 0;
    uint64_t pid = 0;
    if (!ReadNumber(vidText.GetBuffer(), 16, 0xFFFF, &vid) ||
        !ReadNumber(pidText.GetBuffer(), 16, 0xFFFF, &pid))
        return false;
    out->vendorId = static_cast<uint16_t>(vid);
    out->productId = static_cast<uint16_t>(pid);
    return true;
}

bool ParseInstance(const PWideString& remainder, DataPortIdentifier* out) {
    PWideString text;
    uint64_t instance = 0;
    // A missing "DevInst_" is not an error and leaves the instance at 0. A present one must parse,
    // or the whole identifier fails.
    if (TextAfter(remainder, u"DevInst_", &text) && !ReadNumber(text.GetBuffer(), 10, 0xFFFFFFFFu, &instance))
        return false;
    out->instance = static_cast<uint32_t>(instance);
    return true;
}

bool ParseInto(const PWChar* identifier, uint32_t flags, DataPortIdentifier* out) {
    if (!identifier) return false;
    PWideString id(identifier);
    // The substitution replaces every occurrence of the prefix text, not only a leading one.
    if (flags & DataPortFlagAndroidBluetooth) id.Replace(u"androidbluetooth://", u"bluetoothsocket://");

    // The serial prefixes are compared without regard to case, so "com3" and "TTYS0" are accepted.
    // The name is stored exactly as given.
    if (id.GetLength() >= 3) {
        PWideString head = id.Left(3);
        if (head.CompareNoCase(u"COM") == 0 || head.CompareNoCase(u"tty") == 0 ||
            head.CompareNoCase(u"cu.") == 0) {
            // A serial name is opened below the device root: it must not be able to name a path.
            if (!IsSafeSerialName(id)) return false;
            out->kind = DataPortIdentifierSerial;
            out->name = id;
            return true;
        }
    }

    if (id.StartsWith(u"tcp://") || id.StartsWith(u"udp://")) {
        if (!ParseSocketRest(id.Mid(6), out)) return false;
        // The scheme is checked again only to choose the kind; both schemes share the socket
        // syntax.
        out->kind = id.StartsWith(u"tcp://") ? DataPortIdentifierTcp : DataPortIdentifierUdp;
        return true;
    }
    if (id.StartsWith(u"bluetoothsocket://")) {
        out->kind = DataPortIdentifierBluetooth;
        // The Bluetooth address text after the 18-character scheme is taken as-is; it is checked
        // only when the socket connects.
        out->name = id.Mid(18);
        return true;
    }
    if (id.StartsWith(u"vkrusbhid://")) {
        PWideString rest = id.Mid(12);
        // These are checked on the whole remainder before splitting; ParseUsbIds then requires
        // each marker in its own field.
        if (rest.Find(u"VID_") < 0 || rest.Find(u"PID_") < 0) return false;
        PWideString fields[3];
        SplitFields(rest, 3, fields);
        if (!ParseUsbIds(fields[0], fields[1], out) || !ParseInstance(fields[2], out)) return false;
        out->kind = DataPortIdentifierUsbHid;
        return true;
    }
    if (id.StartsWith(u"winusb://")) {
        PWideString rest = id.Mid(9);
        if (rest.Find(u"VID_") < 0 || rest.Find(u"PID_") < 0) return false;
        PWideString fields[4];
        SplitFields(rest, 4, fields);
        if (!ParseUsbIds(fields[0], fields[1], out)) return false;
        // The GUID text is taken as it stands after the marker, and is not checked here.
        if (!TextAfter(fields[2], u"DevIntGuid_", &out->interfaceGuid)) return false;
        if (!ParseInstance(fields[3], out)) return false;
        out->kind = DataPortIdentifierWinUsb;
        return true;
    }
    // An unknown prefix fails, and the caller then resets `out`.
    return false;
}

} // namespace

bool ParseDataPortIdentifier(const PWChar* identifier, uint32_t flags, DataPortIdentifier* out) {
    *out = DataPortIdentifier();
    // `out` is reset both before and after a failed parse, so fields partly filled by ParseInto
    // never leak and kind stays Invalid.
    if (ParseInto(identifier, flags, out)) return true;
    *out = DataPortIdentifier();
    return false;
}

void SetDataPortCreateHook(DataPortCreateHook hook, void* context) {
    g_createHookContext.store(context, std::memory_order_relaxed);
    // The same publication order as the log sink: context first, then the hook with release
    // ordering.
    g_createHook.store(hook, std::memory_order_release);
}

PDataPort* CreateDataPort(const PWChar* identifier, uint32_t flags) {
    if (!identifier) return nullptr;
    DataPortCreateHook hook = g_createHook.load(std::memory_order_acquire);
    if (hook) {
        PDataPort* port = hook(g_createHookContext.load(std::memory_order_relaxed), identifier, flags);
        // A null from the hook falls through to the built-in rules instead of failing the
        // creation.
        if (port) return port;
    }
    DataPortIdentifier id;
    // A parse failure returns null without logging anything, in keeping with the factory's
    // contract.
    if (!ParseDataPortIdentifier(identifier, flags, &id)) return nullptr;
    switch (id.kind) {
        case DataPortIdentifierSerial:
            return CreateRs232DataPort(id.name, flags);
        case DataPortIdentifierTcp:
            return CreateTcpDataPort(id.host, id.port, id.hostKind, flags, DataPortConnectTimeoutMs);
        case DataPortIdentifierUdp:
            return CreateUdpDataPort(id.host, id.port, id.hostKind, flags);
        case DataPortIdentifierBluetooth:
            // Channel 0 is passed; the Bluetooth transport reports the channel it actually
            // connected on after opening.
            return CreateBluetoothSocketDataPort(id.name, 0, flags, DataPortConnectTimeoutMs);
        case DataPortIdentifierUsbHid:
            return CreateUsbHidDataPort(id.vendorId, id.productId, id.instance, flags);
        case DataPortIdentifierWinUsb:
            return CreateWinUsbDataPort(id.vendorId, id.productId, id.interfaceGuid, id.instance, flags);
        default:
            return nullptr;
    }
}
