// Serial data port on POSIX terminals: enumeration from the tty class directory, exclusive raw
// open, reads by poll with the caller's time-out, writes within a fixed budget.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "devicelink/ports/pdataport_rs232.h"

namespace {

std::mutex g_rootsMutex;
std::atomic<int (*)(int)> g_queuedOutputHook{nullptr};
std::atomic<int (*)(int)> g_closeHook{nullptr};
std::string g_ttyClassDir = "/sys/class/tty";
std::string g_deviceDir = "/dev";

// Terminals whose descriptor a thread of its own is still closing. Until that close returns the
// kernel holds the terminal's lock, so an open of it would wait out the same closing wait. Never
// destroyed: a closing thread may still end while the process exits.
struct ClosingTerminals {
    std::mutex mutex;
    std::set<std::string> paths;
};
ClosingTerminals& Closing() {
    static ClosingTerminals* closing = new ClosingTerminals;
    return *closing;
}
bool IsBeingClosed(const std::string& path) {
    ClosingTerminals& closing = Closing();
    std::lock_guard<std::mutex> hold(closing.mutex);
    return closing.paths.count(path) != 0;
}
void SetBeingClosed(const std::string& path, bool closingNow) {
    ClosingTerminals& closing = Closing();
    std::lock_guard<std::mutex> hold(closing.mutex);
    if (closingNow)
        closing.paths.insert(path);
    else
        closing.paths.erase(path);
}

uint64_t RealNowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

const char* ErrorText(int error) {
    return strerror(error);
}

// Errors of a terminal that is gone for good: hung up (the USB serial device was unplugged, the
// other end of a pseudo-terminal closed) or its descriptor is no longer valid.
bool IsLineGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

// Names that can stand below a directory without leaving it.
bool IsPlainName(const char* name) {
    if (!name[0] || strstr(name, "..")) return false;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// First line of a small sysfs attribute; false when it cannot be read.
bool ReadAttribute(const std::string& path, std::string* value) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char buffer[64];
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    buffer[n] = 0;
    value->assign(buffer);
    while (!value->empty() && (value->back() == '\n' || value->back() == ' ' || value->back() == '\r'))
        value->pop_back();
    return true;
}

bool PollFor(int fd, short events, int timeoutMs, short* revents) {
    pollfd p = {fd, events, 0};
    const uint64_t deadline = RealNowMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r > 0) {
            *revents = p.revents;
            return true;
        }
        if (r == 0) {
            *revents = 0;
            return true;
        }
        if (errno != EINTR) return false;
        const uint64_t now = RealNowMs();
        timeoutMs = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
}

speed_t SpeedFor(uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return 0;
    }
}

} // namespace

void SetSerialPortRoots(const char* ttyClassDir, const char* deviceDir) {
    std::lock_guard<std::mutex> hold(g_rootsMutex);
    g_ttyClassDir = (ttyClassDir && ttyClassDir[0]) ? ttyClassDir : "/sys/class/tty";
    g_deviceDir = (deviceDir && deviceDir[0]) ? deviceDir : "/dev";
}

void SetSerialCloseHooks(int (*queuedOutput)(int fd), int (*closer)(int fd)) {
    g_queuedOutputHook.store(queuedOutput);
    g_closeHook.store(closer);
}

std::string GetSerialTtyClassDir() {
    std::lock_guard<std::mutex> hold(g_rootsMutex);
    return g_ttyClassDir;
}

std::string GetSerialDeviceDir() {
    std::lock_guard<std::mutex> hold(g_rootsMutex);
    return g_deviceDir;
}

PStringArray PDataPortRs232Posix::EnumValidPorts() {
    DataPortLog(u"PDataPortRs232Posix::EnumValidPorts()");
    PStringArray ports;
    const std::string root = GetSerialTtyClassDir();
    DIR* dir = opendir(root.c_str());
    if (!dir) {
        int error = errno;
        DataPortLog(u"opendir(\"%hs\") failed. errno = %d (%hs).\n", root.c_str(), error, ErrorText(error));
        return ports;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!IsPlainName(name) || strcmp(name, ".") == 0) continue;
        const std::string base = root + "/" + name;
        struct stat st;
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (lstat((base + "/device").c_str(), &st) != 0) continue;
        // A serial-core port whose UART type is 0 is a placeholder without hardware; it is not
        // opened (opening an absent 8250 port can stall).
        std::string type;
        if (ReadAttribute(base + "/type", &type) && type == "0") continue;
        PWideString text;
        PUtf8ToWide(name, text);
        ports.Append(text);
    }
    closedir(dir);
    return ports;
}

PDataPortRs232Posix::PDataPortRs232Posix(uint32_t flags) : PDataPortRs232(flags), fd_(-1) {}

PDataPortRs232Posix::~PDataPortRs232Posix() {
    ClosePort();
}

bool PDataPortRs232Posix::OpenPort(const PWideString& portName) {
    if (fd_ >= 0) {
        DataPortLog(u"Port handle not INVALID_HANDLE_VALUE. Must be already open. Returning FALSE...\n");
        return false;
    }
    if (portName.IsEmpty()) {
        DataPortLog(u"Port identifier is empty! Returning FALSE...\n");
        return false;
    }
    PNarrowString name = PWideToUtf8String(portName.GetBuffer());
    if (!IsPlainName(name.GetBuffer())) {
        DataPortLog(u"Port identifier \"%s\" is not a serial port name! Returning FALSE...\n",
                    portName.GetBuffer());
        return false;
    }
    const std::string path = GetSerialDeviceDir() + "/" + name.GetBuffer();
    if (IsBeingClosed(path)) {
        DataPortLog(u"\"%hs\" is still being closed; it cannot be opened before that ends.\n", path.c_str());
        return false;
    }

    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        DataPortLog(u"open(\"%hs\") failed. errno = %d (%hs).\n", path.c_str(), error, ErrorText(error));
        return false;
    }
    bool locked = false;
    bool exclusive = false;
    auto fail = [&](const char* call) {
        int error = errno;
        DataPortLog(u"%hs(\"%hs\") failed. errno = %d (%hs).\n", call, path.c_str(), error, ErrorText(error));
        if (exclusive) ioctl(fd, TIOCNXCL);
        if (locked) flock(fd, LOCK_UN);
        close(fd);
        return false;
    };
    if (!isatty(fd)) return fail("isatty");
    // Advisory lock first: it also keeps out a second opener with root rights, which TIOCEXCL
    // does not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("flock");
    locked = true;
    if (ioctl(fd, TIOCEXCL) != 0) return fail("ioctl(TIOCEXCL)");
    exclusive = true;

    termios tio;
    if (tcgetattr(fd, &tio) != 0) return fail("tcgetattr");
    // Only what a binary protocol needs from the line discipline: every byte passes unchanged
    // (no character translation, no software flow control eating 0x11 and 0x13, no parity marks
    // inserted), nothing is echoed, no line editing or signals, no output processing, and reads
    // return what is there at once. Speed, data bits, parity, stop bits and the hardware
    // handshake stay as the system has them; the receiver is switched on and the modem lines are
    // not waited for.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return fail("tcsetattr");

    fd_ = fd;
    devicePath_ = path;
    portName_ = portName;
    portIdentifier_ = portName;
    return true;
}

bool PDataPortRs232Posix::ClosePort() {
    ClearFailure();
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    // Output the device has not taken is dropped: close() would otherwise wait for it to drain
    // for the terminal's closing wait (30 s by default), and a port is closed exactly when the
    // device has stopped answering.
    tcflush(fd, TCOFLUSH);
    // Some drivers (CDC-ACM on kernels without its flush hook) keep output in a queue of their own
    // that tcflush does not reach; with no closing wait their close does not wait for it. Drivers
    // without serial settings (pseudo-terminals) refuse the call, and changing the closing wait
    // needs CAP_SYS_ADMIN on most drivers: neither is worth a log line, the close below copes.
    serial_struct serial;
    std::memset(&serial, 0, sizeof serial);
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.closing_wait != ASYNC_CLOSING_WAIT_NONE) {
        serial.closing_wait = ASYNC_CLOSING_WAIT_NONE;
        if (ioctl(fd, TIOCSSERIAL, &serial) != 0 && errno != EPERM && errno != ENOTTY && errno != EINVAL) {
            int error = errno;
            DataPortLog(u"ioctl(TIOCSSERIAL) failed. errno = %d (%hs).\n", error, ErrorText(error));
        }
    }
    // The exclusive flag belongs to the terminal, not to this descriptor: clear it, or the next
    // opener without root rights is refused while anyone else still holds the terminal.
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);

    int (*queuedOutput)(int) = g_queuedOutputHook.load();
    int (*closer)(int) = g_closeHook.load();
    int queued = 0;
    if (queuedOutput)
        queued = queuedOutput(fd);
    else if (ioctl(fd, TIOCOUTQ, &queued) != 0)
        queued = 0;
    if (queued > 0) {
        // The driver still holds output and may wait out its closing wait in close(): that wait
        // is left to a thread of its own, so the caller (the device worker) never blocks on it.
        DataPortLog(u"%s: %d bytes of output still queued; the port is closed in the background.\n",
                    portName_.GetBuffer(), queued);
        const std::string path = devicePath_;
        SetBeingClosed(path, true);
        try {
            std::thread([fd, closer, path] {
                closer ? closer(fd) : close(fd);
                SetBeingClosed(path, false);
            }).detach();
            return true;
        } catch (const std::system_error&) {
            // No thread to be had: close here, whatever it costs.
            SetBeingClosed(path, false);
        }
    }
    if (closer)
        closer(fd);
    else
        close(fd);
    return true;
}

// A terminal that is gone fails every read at once: the failure is latched and logged once, and
// later reads fail quietly without touching the terminal.
bool PDataPortRs232Posix::ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) {
    *count = 0;
    if (fd_ < 0 || maximum == 0 || HasFailed()) return false;
    int wait = timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
    short revents = 0;
    if (!PollFor(fd_, POLLIN, wait, &revents)) {
        int error = errno;
        DataPortLog(u"poll() failed. errno = %d (%hs).\n", error, ErrorText(error));
        return false;
    }
    if (revents == 0) return false; // nothing in time
    if (!(revents & POLLIN)) {
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
            if (LatchFailure())
                DataPortLog(u"poll() reported events 0x%04X: the line has hung up.\n",
                            static_cast<unsigned>(revents));
        } else {
            DataPortLog(u"poll() reported no input but events 0x%04X.\n", static_cast<unsigned>(revents));
        }
        return false;
    }
    ssize_t n;
    do {
        n = read(fd_, buffer, maximum);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return false;
        if (!IsLineGone(error)) {
            DataPortLog(u"read() failed. errno = %d (%hs).\n", error, ErrorText(error));
        } else if (LatchFailure()) {
            DataPortLog(u"read() failed. errno = %d (%hs): the line has hung up.\n", error, ErrorText(error));
        }
        return false;
    }
    if (n == 0) {
        // A hung-up terminal reads end of file, and poll says so too. Without POLLHUP or POLLERR
        // an empty read is no hang-up: another opener of the terminal took the input first (with
        // VMIN and VTIME 0 an empty read returns 0, not EAGAIN).
        if ((revents & (POLLHUP | POLLERR)) && LatchFailure())
            DataPortLog(u"read() returned end of file: the line has hung up.\n");
        return false;
    }
    *count = static_cast<uint32_t>(n);
    return true;
}

bool PDataPortRs232Posix::WriteBytes(const uint8_t* data, uint32_t length) {
    if (fd_ < 0 || HasFailed()) return false;
    const uint64_t deadline = RealNowMs() + WriteBudgetMs;
    uint32_t written = 0;
    while (written < length) {
        ssize_t n = write(fd_, data + written, length - written);
        if (n > 0) {
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            int error = errno;
            if (!IsLineGone(error)) {
                DataPortLog(u"write() failed. errno = %d (%hs).\n", error, ErrorText(error));
            } else if (LatchFailure()) {
                DataPortLog(u"write() failed. errno = %d (%hs): the line has hung up.\n", error,
                            ErrorText(error));
            }
            return false;
        }
        const uint64_t now = RealNowMs();
        short revents = 0;
        if (now >= deadline || !PollFor(fd_, POLLOUT, static_cast<int>(deadline - now), &revents) ||
            revents == 0) {
            // What is still queued would arrive as a torn frame; drop it.
            tcflush(fd_, TCOFLUSH);
            DataPortLog(u"write() timeout. %u of %u bytes written.\n", written, length);
            return false;
        }
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            if (LatchFailure())
                DataPortLog(u"write() failed: poll() reported events 0x%04X: the line has hung up.\n",
                            static_cast<unsigned>(revents));
            return false;
        }
    }
    return true;
}

void PDataPortRs232Posix::FlushPort() {
    if (fd_ < 0) return;
    if (tcflush(fd_, TCIOFLUSH) != 0) {
        int error = errno;
        DataPortLog(u"tcflush() failed. errno = %d (%hs).\n", error, ErrorText(error));
    }
}

bool PDataPortRs232Posix::SetLineParameters(uint32_t baudRate, uint32_t parity, bool flowControl) {
    if (fd_ < 0) return false;
    termios tio;
    if (tcgetattr(fd_, &tio) != 0) {
        int error = errno;
        DataPortLog(u"tcgetattr() failed. errno = %d (%hs).\n", error, ErrorText(error));
        return false;
    }
    const speed_t speed = SpeedFor(baudRate);
    if (speed == 0) {
        DataPortLog(u"cfsetspeed() failed: baud rate %u is not supported.\n", baudRate);
        return false;
    }
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    switch (parity) {
        case 0:
            tio.c_cflag |= PARENB;
            break; // even
        case 1:
            tio.c_cflag |= PARENB | PARODD | CMSPAR;
            break; // mark
        case 3:
            tio.c_cflag |= PARENB | PARODD;
            break; // odd
        case 4:
            tio.c_cflag |= PARENB | CMSPAR;
            break; // space
        default:
            break;
    }
    if (tio.c_cflag & PARENB) tio.c_iflag |= INPCK;
    if (flowControl) tio.c_cflag |= CRTSCTS;
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
        int error = errno;
        DataPortLog(u"tcsetattr() failed. errno = %d (%hs).\n", error, ErrorText(error));
        return false;
    }
    return true;
}
