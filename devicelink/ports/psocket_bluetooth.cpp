// Bluetooth addresses, the kernel support probe and the list of devices that BlueZ has stored.
#include "devicelink/ports/psocket_bluetooth.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

PWideString PBluetoothAddressToText(const uint8_t address[6]) {
    PWideString text;
    text.Format(u"%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4], address[3], address[2], address[1],
                address[0]);
    return text;
}

namespace {

int HexValue(PWChar c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

bool ParseAddress(const PWChar* text, uint8_t address[6]) {
    if (!text || PStrLen(text) != 17) return false;
    for (int i = 0; i < 6; ++i) {
        const PWChar* p = text + i * 3;
        int high = HexValue(p[0]);
        int low = HexValue(p[1]);
        if (high < 0 || low < 0) return false;
        if (i < 5 && p[2] != u':') return false;
        address[5 - i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// Keeps only directory entries whose name parses as a full address; entries such as "." and ".."
// fail the 17-character check and are skipped.
bool IsAddressName(const char* name) {
    uint8_t scratch[6];
    return ParseAddress(PUtf8ToWideString(name).GetBuffer(), scratch);
}

// The Alias (the name the user gave) or else the Name of an info file's [General] group.
std::string ReadStoredName(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::string();
    // Reads at most 65536 bytes, and the resize trims the buffer to what fread returned, so a
    // longer file is cut off and an unreadable one parses as empty.
    std::string content(65536, '\0'); // info files are a few hundred bytes
    content.resize(std::fread(&content[0], 1, content.size(), file));
    std::fclose(file);
    std::string group, name, alias;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(pos, end - pos);
        // Steps past the newline; on a last line without one, pos passes the size and the loop
        // ends.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Any bracketed line changes the group, so only Name= and Alias= lines under [General]
        // count, and a later repeat of either key overwrites the earlier one.
        if (!line.empty() && line[0] == '[') {
            group = line;
        } else if (group == "[General]") {
            if (line.compare(0, 5, "Name=") == 0) name = line.substr(5);
            if (line.compare(0, 6, "Alias=") == 0) alias = line.substr(6);
        }
    }
    // An empty Alias falls back to Name; when both are missing the result is empty.
    return alias.empty() ? name : alias;
}

std::vector<std::string> AddressEntries(const std::string& folder) {
    std::vector<std::string> entries;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return entries;
    while (dirent* entry = readdir(dir)) {
        if (IsAddressName(entry->d_name)) entries.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end()); // the first adapter in address order names a device
    return entries;
}

} // namespace

bool PBluetoothAddressFromText(const PWChar* text, uint8_t address[6]) {
    // The parse goes into a local buffer and only then into address, so on failure the caller gets
    // all zeros, never a partly filled address.
    uint8_t parsed[6] = {0, 0, 0, 0, 0, 0};
    bool ok = ParseAddress(text, parsed);
    if (!ok) std::memset(parsed, 0, sizeof(parsed));
    std::memcpy(address, parsed, sizeof(parsed));
    return ok;
}

bool PBluetoothSocketsAvailable() {
    // The socket is opened and closed at once, only to learn whether the kernel accepts this
    // family and protocol.
    int handle = socket(PAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, PBtProtoRfcomm);
    if (handle >= 0) {
        close(handle);
        return true;
    }
    // Only the three unsupported errors mean no Bluetooth; any other failure, such as running out
    // of descriptors, still answers true.
    return errno != EAFNOSUPPORT && errno != EPROTONOSUPPORT && errno != ESOCKTNOSUPPORT;
}

PSocketStatus PEnumStoredBluetoothDevices(const char* storageRoot, PStringArray& addressTexts,
                                          PStringArray& names) {
    addressTexts.Clear();
    names.Clear();
    if (!storageRoot) return PSocketErrorNoBluetoothDevice;
    // Keyed by the upper-case address so that a device stored under two adapters shows once.
    std::map<std::string, std::string> devices;
    const std::string root(storageRoot);
    for (const std::string& adapter : AddressEntries(root)) {
        for (const std::string& device : AddressEntries(root + "/" + adapter)) {
            const std::string info = root + "/" + adapter + "/" + device + "/info";
            // A device folder without a readable info file is not listed.
            if (access(info.c_str(), R_OK) != 0) continue;
            std::string key = device;
            // Upper-casing makes "aa:bb:..." and "AA:BB:..." one key, so both adapters' copies
            // merge.
            for (char& c : key)
                if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
            std::string name = ReadStoredName(info);
            auto found = devices.find(key);
            // The first adapter in sorted order sets the name; a later adapter's name is used only
            // when the stored one is empty.
            if (found == devices.end())
                devices.emplace(key, name);
            else if (found->second.empty())
                found->second = name;
        }
    }
    // std::map iterates in key order, so both arrays come out sorted by address and aligned by
    // index.
    for (const auto& device : devices) {
        addressTexts.Append(PUtf8ToWideString(device.first.c_str()));
        names.Append(PUtf8ToWideString(device.second.c_str()));
    }
    return devices.empty() ? PSocketErrorNoBluetoothDevice : PSocketOk;
}
