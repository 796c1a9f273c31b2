// Adapters that run a DeviceModel on real transports, each on a thread of its own:
//   PipeSim - an in-process byte pipe (socket pair); the test holds the host end;
//   PtySim  - a pseudo-terminal; the adapter owns the master, the host opens SlavePath();
//   TcpSim  - a TCP listener (default 127.0.0.1, ephemeral port);
//   UdpSim  - a UDP socket (default 127.0.0.1, ephemeral port); answers each datagram's sender,
//             the discovery broadcast included.
// Start() returns false with a reason when the transport cannot be set up; Stop() (also run by
// the destructor) ends the thread and closes everything. Several adapters may share one model.
//
//   auto model = std::make_shared<DeviceModel>();          // or DeviceModel(config)
//   UdpSim udp(model, {"127.0.0.1", 0});
//   ASSERT_TRUE(udp.Start(&error)) << error;                // udp.Port() is the bound port
//   model->AddFault(Fault::Silence(device::CommandCode::PING)); // knobs may change while it runs
//   ... host talks to 127.0.0.1:udp.Port() ...
//   model->WaitForRequests(3, 2000);
//   for (const RequestRecord& r : model->Requests()) ...    // copies, safe while running
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tests/sim/sim_device.h"

namespace orvane::sim {

class SimAdapter {
public:
    explicit SimAdapter(std::shared_ptr<DeviceModel> model);
    virtual ~SimAdapter();
    SimAdapter(const SimAdapter&) = delete;
    SimAdapter& operator=(const SimAdapter&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    bool Running() const { return thread_.joinable(); }
    DeviceModel& Model() { return *model_; }
    std::shared_ptr<DeviceModel> SharedModel() { return model_; }

protected:
    // Opens the transport (on the caller's thread).
    virtual bool Open(std::string* error) = 0;
    // Runs until WakeFd() becomes readable.
    virtual void Run() = 0;
    // Closes the transport after the thread has ended.
    virtual void Close() = 0;
    int WakeFd() const { return wake_[0]; }

    std::shared_ptr<DeviceModel> model_;

private:
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

class PipeSim : public SimAdapter {
public:
    explicit PipeSim(std::shared_ptr<DeviceModel> model) : SimAdapter(std::move(model)) {}
    ~PipeSim() override;

    // The host end (a connected stream socket).
    int HostFd() const { return host_fd_; }
    bool HostWrite(const Bytes& bytes);
    // Whatever arrives within the time-out (at least one byte), or empty.
    Bytes HostRead(std::size_t max, std::uint32_t timeout_ms);
    // Reads until a complete frame arrives (host receive rules), or the time-out passes.
    bool HostReadFrame(Frame* out, std::uint32_t timeout_ms);

protected:
    bool Open(std::string* error) override;
    void Run() override;
    void Close() override;

private:
    int device_fd_ = -1;
    int host_fd_ = -1;
    StreamParser host_parser_;
};

class PtySim : public SimAdapter {
public:
    // link_path: when not empty, a symbolic link to the slave is made there (and removed on Stop).
    explicit PtySim(std::shared_ptr<DeviceModel> model, std::string link_path = {})
        : SimAdapter(std::move(model)), link_path_(std::move(link_path)) {}
    ~PtySim() override;

    const std::string& SlavePath() const { return slave_path_; }
    const std::string& LinkPath() const { return link_path_; }

protected:
    bool Open(std::string* error) override;
    void Run() override;
    void Close() override;

private:
    int master_fd_ = -1;
    int slave_keep_fd_ = -1; // keeps the slave side alive while no host has it open
    std::string slave_path_;
    std::string link_path_;
    bool link_made_ = false;
};

struct SocketOptions {
    std::string bind_address = "127.0.0.1"; // IPv4 dotted text; "0.0.0.0" for any
    std::uint16_t port = 0;                 // 0: ephemeral
};

class TcpSim : public SimAdapter {
public:
    explicit TcpSim(std::shared_ptr<DeviceModel> model, SocketOptions options = {})
        : SimAdapter(std::move(model)), options_(std::move(options)) {}
    ~TcpSim() override;

    std::uint16_t Port() const { return port_; }
    const std::string& Address() const { return options_.bind_address; }
    // Number of client connections accepted so far.
    std::uint32_t Accepted() const { return accepted_.load(); }

protected:
    bool Open(std::string* error) override;
    void Run() override;
    void Close() override;

private:
    SocketOptions options_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::uint32_t> accepted_{0};
};

class UdpSim : public SimAdapter {
public:
    explicit UdpSim(std::shared_ptr<DeviceModel> model, SocketOptions options = {})
        : SimAdapter(std::move(model)), options_(std::move(options)) {}
    ~UdpSim() override;

    std::uint16_t Port() const { return port_; }
    const std::string& Address() const { return options_.bind_address; }

protected:
    bool Open(std::string* error) override;
    void Run() override;
    void Close() override;

private:
    SocketOptions options_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace orvane::sim
