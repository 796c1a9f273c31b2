/*
 * Text control channel for a running DeviceModel. HandleControlCommand takes one line, uses its
 * first word as the verb, then either changes the model's fault rules or writes a dump, and
 * returns "ok" or an "error: ..." text. DescribeState writes storage figures, session and boot
 * state, counters and every item as lowercase hex, one line each, for the dump command.
 */
#include "tests/sim/sim_control.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvane::sim {

namespace {

// Base 0, so "16", "0x10" and "020" all give 16. Trailing characters and empty text are rejected,
// and so are values above 32 bits.
bool ParseNumber(const std::string& text, std::uint32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream's state after close covers failures of open, write and the final flush.
    return static_cast<bool>(out);
}

} // namespace

std::string DescribeState(const DeviceModel& model) {
    std::ostringstream out;
    const StorageStats s = model.Storage();
    out << "storage " << s.total << ' ' << s.free << ' ' << s.used << ' ' << s.reserved << ' ' << s.bad << ' '
        << s.items << '\n';
    out << "session_open " << (model.SessionOpen() ? 1 : 0) << '\n';
    out << "boot_mode " << unsigned(model.BootMode()) << '\n';
    out << "reflash_count " << model.ReflashCount() << '\n';
    out << "flashed_size " << model.FlashedImage().size() << '\n';
    out << "requests " << model.RequestCount() << '\n';
    for (const auto& item : model.Items()) {
        // Each item becomes "item <key> <hex>"; an empty value leaves the line ending in a space.
        out << "item " << item.first << ' ';
        char hex[3];
        for (std::uint8_t b : item.second) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            out << hex;
        }
        out << '\n';
    }
    return out.str();
}

std::string HandleControlCommand(DeviceModel& model, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "dump") {
        std::string path;
        in >> path;
        if (path.empty()) return "error: dump needs a path";
        const Bytes image = model.FlashedImage();
        // The image goes to path plus ".image" first; if that fails, the state file is not
        // written.
        if (!WriteFile(path + ".image", std::string(image.begin(), image.end())) ||
            !WriteFile(path, DescribeState(model)))
            return "error: cannot write " + path;
        return "ok";
    }
    if (verb == "silent") {
        Fault f; // no command: every request
        f.drop_request = true;
        model.ClearFaults(); // an earlier delay rule would otherwise still answer its command
        model.AddFault(f);
        return "ok";
    }
    if (verb == "back") {
        model.ClearFaults();
        return "ok";
    }
    // For example "delay 0x0005 250". The rule is added to the existing ones, so rules pile up
    // until "back".
    if (verb == "delay") {
        std::string command, ms;
        in >> command >> ms;
        std::uint32_t code = 0, delay = 0;
        if (!ParseNumber(command, &code) || code > 0xFFFF || !ParseNumber(ms, &delay) || delay > 60000)
            return "error: delay wants a command code and at most 60000 ms";
        Fault f;
        f.command = static_cast<std::uint16_t>(code);
        f.delay_ms = delay;
        model.AddFault(f);
        return "ok";
    }
    if (verb == "drop") {
        std::string command, count;
        in >> command >> count;
        std::uint32_t code = 0, n = 0;
        // A count of 0 is rejected, so a drop rule always has a limit, at most 1000 requests.
        if (!ParseNumber(command, &code) || code > 0xFFFF || !ParseNumber(count, &n) || n == 0 || n > 1000)
            return "error: drop wants a command code and a count of 1 to 1000";
        Fault f;
        f.command = static_cast<std::uint16_t>(code);
        f.times = n;
        f.drop_request = true;
        model.AddFault(f);
        return "ok";
    }
    return "error: unknown command '" + verb + "'";
}

} // namespace orvane::sim
