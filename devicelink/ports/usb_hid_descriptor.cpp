// HID report descriptor and sysfs uevent parsing. Both read outside input: every item is bounds
// checked, sizes are computed in 64 bits and capped, and a malformed text is an error, not a guess.
#include <cstring>

#include "devicelink/ports/usb_hid_backend.h"

namespace orvane::usb {

namespace {

// Bits 2 and 3 of the prefix. The reserved type 3 matches no branch below, so such items are
// skipped.
enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2 };

// Tags are the high nibble of the prefix; Input, for example, is prefix 0x8x.
enum MainTag { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };

enum GlobalTag {
    kUsagePage = 0x0,
    kReportSize = 0x7,
    kReportId = 0x8,
    kReportCount = 0x9,
    kPush = 0xA,
    kPop = 0xB
};

enum LocalTag { kUsage = 0x0, kUsageMinimum = 0x1, kUsageMaximum = 0x2 };

constexpr uint64_t kMaxReportBits = 65535ull * 8; // a report the 16-bit lengths can still describe
// The 33rd Push without a Pop fails.
constexpr int kMaxPushDepth = 32;

// Only the global state that lengths and caps need. Push and Pop copy the whole struct, report id
// included.
struct Globals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

struct Counts {
    uint32_t buttonCaps = 0;
    uint32_t valueCaps = 0;
    uint32_t dataIndices = 0;
};

uint16_t Clamp16(uint64_t v) {
    return v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v);
}

// Resets caps, so a failure never leaves a partial result. The message reads, for example,
// "invalid report id at byte 12". error may be null, but caps may not.
bool Fail(std::string* error, UsbHidCapabilities* caps, const std::string& why, size_t offset) {
    if (error) *error = why + " at byte " + std::to_string(offset);
    *caps = UsbHidCapabilities();
    return false;
}

} // namespace

// Single pass over the items. Global items set state, local items collect usages, and main items
// use both, then clear the locals. Lengths and caps are derived at the end.
bool ParseHidReportDescriptor(const uint8_t* data, size_t size, UsbHidCapabilities* caps,
                              std::string* error) {
    *caps = UsbHidCapabilities();
    if (!data || size == 0) return Fail(error, caps, "empty report descriptor", 0);

    Globals globals;
    Globals stack[kMaxPushDepth];
    int stackDepth = 0;
    // Local state, reset after every main item.
    uint32_t usageCount = 0, firstUsage = 0, usageMin = 0, usageMax = 0;
    bool firstUsageLong = false, haveMin = false, haveMax = false;

    // Indexed by report id; id 0 collects everything in descriptors that declare no Report ID.
    // Each of the three kinds sums its items per id.
    uint64_t bits[3][256] = {}; // input, output, feature; per report id
    Counts counts[3];
    uint32_t collections = 0;
    int depth = 0;
    bool topLevelSeen = false;

    size_t pos = 0;
    while (pos < size) {
        const size_t itemStart = pos;
        const uint8_t prefix = data[pos++];
        // A long item is 0xFE, a data-size byte, a tag byte, then the data. For example, FE 03 tag
        // plus three data bytes skips 6 bytes.
        if (prefix == 0xFE) { // long item: size, tag, data; no long items are defined, so skipped
            // pos never exceeds size, so size - pos cannot wrap.
            if (size - pos < 2) return Fail(error, caps, "cut-short long item", itemStart);
            const size_t dataSize = data[pos];
            pos += 2;
            if (size - pos < dataSize) return Fail(error, caps, "cut-short long item", itemStart);
            pos += dataSize;
            continue;
        }
        static const size_t kSizes[4] = {0, 1, 2, 4};
        // Size code 3 means 4 bytes. For example, prefix 0x75 gives one data byte, type 1 (global)
        // and tag 7 (Report Size).
        const size_t n = kSizes[prefix & 0x03];
        const int type = (prefix >> 2) & 0x03;
        const int tag = prefix >> 4;
        if (size - pos < n) return Fail(error, caps, "cut-short item", itemStart);
        uint32_t value = 0;
        // Little-endian and unsigned; no signed values are kept, so sign extension is not needed.
        for (size_t i = 0; i < n; ++i)
            value |= static_cast<uint32_t>(data[pos + i]) << (8 * i);
        pos += n;

        if (type == kGlobal) {
            switch (tag) {
                case kUsagePage:
                    globals.usagePage = value;
                    break;
                case kReportSize:
                    globals.reportSize = value;
                    break;
                case kReportCount:
                    globals.reportCount = value;
                    break;
                case kReportId:
                    // Two- and four-byte items can carry values above 255. Those, and id 0, are
                    // refused, so the id can index bits directly.
                    if (value == 0 || value > 255) return Fail(error, caps, "invalid report id", itemStart);
                    globals.reportId = value;
                    break;
                case kPush:
                    if (stackDepth == kMaxPushDepth)
                        return Fail(error, caps, "push nested too deep", itemStart);
                    stack[stackDepth++] = globals;
                    break;
                case kPop:
                    if (stackDepth == 0) return Fail(error, caps, "pop without push", itemStart);
                    globals = stack[--stackDepth];
                    break;
                default:
                    break;
            }
        } else if (type == kLocal) {
            switch (tag) {
                case kUsage:
                    // Only the first usage of a main item is kept. A four-byte usage carries its
                    // page in the high half: 0x000C0001 gives page 0x000C and usage 0x0001.
                    if (usageCount++ == 0) {
                        firstUsage = value;
                        firstUsageLong = n == 4;
                    }
                    break;
                case kUsageMinimum:
                    usageMin = value;
                    haveMin = true;
                    break;
                case kUsageMaximum:
                    usageMax = value;
                    haveMax = true;
                    break;
                default:
                    break;
            }
        } else if (type == kMain) {
            switch (tag) {
                case kCollection:
                    // Only the first top-level collection sets the usage; later ones are counted
                    // but leave it alone.
                    if (depth == 0 && !topLevelSeen) {
                        topLevelSeen = true;
                        caps->usage = static_cast<uint16_t>(firstUsage & 0xFFFF);
                        caps->usagePage = static_cast<uint16_t>(
                            firstUsageLong ? (firstUsage >> 16) : (globals.usagePage & 0xFFFF));
                    }
                    ++collections;
                    ++depth;
                    break;
                case kEndCollection:
                    if (depth == 0) return Fail(error, caps, "end of a collection never begun", itemStart);
                    --depth;
                    break;
                case kInput:
                case kOutput:
                case kFeature: {
                    const int kind = tag == kInput ? 0 : (tag == kOutput ? 1 : 2);
                    // The product is taken in 64 bits, so a 32-bit size times a 32-bit count
                    // cannot wrap. Size 8 and count 64, for example, give 512 bits.
                    const uint64_t itemBits = static_cast<uint64_t>(globals.reportSize) * globals.reportCount;
                    uint64_t& total = bits[kind][globals.reportId];
                    // Both terms are at most kMaxReportBits once the first test passes, so the sum
                    // cannot overflow.
                    if (itemBits > kMaxReportBits || total + itemBits > kMaxReportBits)
                        return Fail(error, caps, "report longer than 65535 bytes", itemStart);
                    total += itemBits;
                    // Constant fields, such as padding, add to the length but to no cap.
                    const bool constant = value & 0x01;
                    const bool variable = value & 0x02;
                    if (!constant) {
                        Counts& c = counts[kind];
                        // Size 1, count 8, variable gives one button cap and 8 indices. Size 8,
                        // count 2, variable gives one value cap and 2 indices. An array with
                        // usages 1 to 101 gives one button cap and 101 indices.
                        if (globals.reportSize == 1 || !variable)
                            ++c.buttonCaps;
                        else
                            ++c.valueCaps;
                        if (variable) {
                            c.dataIndices += globals.reportCount;
                        } else if (haveMin && haveMax && usageMax >= usageMin) {
                            c.dataIndices += usageMax - usageMin + 1;
                        } else {
                            // An array with no usable range counts its usages, or one index when
                            // it has none.
                            c.dataIndices += usageCount ? usageCount : 1;
                        }
                        // Capped on every item, so summing many items cannot overflow 32 bits.
                        if (c.dataIndices > 0xFFFF) c.dataIndices = 0xFFFF;
                    }
                    break;
                }
                default:
                    break;
            }
            // Locals are cleared after every main item, including collections and unknown main
            // tags.
            usageCount = 0;
            firstUsage = 0;
            firstUsageLong = false;
            haveMin = haveMax = false;
        }
    }
    // The offset reported here is the descriptor's size, since the fault lies at its end.
    if (depth != 0) return Fail(error, caps, "collection not ended", size);

    uint16_t lengths[3];
    for (int kind = 0; kind < 3; ++kind) {
        uint64_t maxBits = 0;
        for (int id = 0; id < 256; ++id)
            if (bits[kind][id] > maxBits) maxBits = bits[kind][id];
        // Bytes of the longest report plus the report-id byte; 0 when there is no such report.
        const uint64_t bytes = maxBits ? (maxBits + 7) / 8 + 1 : 0;
        // A report of exactly 65535 data bytes becomes 65536 with the id byte and fails here.
        if (bytes > 0xFFFF) return Fail(error, caps, "report longer than 65535 bytes", size);
        lengths[kind] = static_cast<uint16_t>(bytes);
    }
    caps->inputReportByteLength = lengths[0];
    caps->outputReportByteLength = lengths[1];
    caps->featureReportByteLength = lengths[2];
    caps->numberLinkCollectionNodes = Clamp16(collections);
    caps->numberInputButtonCaps = Clamp16(counts[0].buttonCaps);
    caps->numberInputValueCaps = Clamp16(counts[0].valueCaps);
    caps->numberInputDataIndices = Clamp16(counts[0].dataIndices);
    caps->numberOutputButtonCaps = Clamp16(counts[1].buttonCaps);
    caps->numberOutputValueCaps = Clamp16(counts[1].valueCaps);
    caps->numberOutputDataIndices = Clamp16(counts[1].dataIndices);
    caps->numberFeatureButtonCaps = Clamp16(counts[2].buttonCaps);
    caps->numberFeatureValueCaps = Clamp16(counts[2].valueCaps);
    caps->numberFeatureDataIndices = Clamp16(counts[2].dataIndices);
    if (error) error->clear();
    return true;
}

namespace {

// One hexadecimal field of at most maxDigits digits, ended by `end` (or the end of the text).
bool HexField(const std::string& text, size_t* pos, size_t maxDigits, char end, uint32_t* value) {
    // Stops before the end character without consuming it. Fails on a non-hex character, on more
    // than maxDigits digits, or on no digits at all; *value is left alone on failure. Eight digits
    // fit in 32 bits.
    uint32_t v = 0;
    size_t digits = 0;
    while (*pos < text.size() && text[*pos] != end) {
        const char c = text[*pos];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        if (++digits > maxDigits) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
        ++*pos;
    }
    if (digits == 0) return false;
    *value = v;
    return true;
}

} // namespace

// The first line that starts with HID_ID= decides: if it is malformed, the result is false and no
// later line is tried. Outputs are written only on success. For example,
// "HID_ID=0003:00001234:00005678" gives bus 3, vendor 0x1234 and product 0x5678.
bool ParseHidUevent(const std::string& text, uint16_t* bus, uint16_t* vendorId, uint16_t* productId) {
    static const char kKey[] = "HID_ID=";
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        if (text.compare(lineStart, sizeof kKey - 1, kKey) == 0) {
            const std::string line =
                text.substr(lineStart + sizeof kKey - 1, lineEnd - lineStart - (sizeof kKey - 1));
            size_t pos = 0;
            uint32_t b = 0, v = 0, p = 0;
            // If the field ran to the end of the line, no colon follows, and the line is refused.
            if (!HexField(line, &pos, 8, ':', &b) || pos >= line.size()) return false;
            ++pos;
            if (!HexField(line, &pos, 8, ':', &v) || pos >= line.size()) return false;
            ++pos;
            // The line excludes its newline, so the third field runs to the end of the line and
            // must consume all of it.
            if (!HexField(line, &pos, 8, '\n', &p) || pos != line.size()) return false;
            // Each field may have up to 8 digits, but a value wider than 16 bits is refused.
            if (b > 0xFFFF || v > 0xFFFF || p > 0xFFFF) return false;
            *bus = static_cast<uint16_t>(b);
            *vendorId = static_cast<uint16_t>(v);
            *productId = static_cast<uint16_t>(p);
            return true;
        }
        // On the last line lineEnd equals the size, so lineStart passes it and the loop ends.
        lineStart = lineEnd + 1;
    }
    return false;
}

} // namespace orvane::usb
