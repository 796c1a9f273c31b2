// Command packets: CRC, framing, sequence numbers, the receive queue rules and the request
// exchange with its retries and error classes. The exchange runs against the simulated device in
// virtual time; one test runs it over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/ports/pdataport_rs232.h"
#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_packet.h"
#include "runtime/psystem.h"
#include "tests/devicelink/sim_data_port.h"
#include "tests/sim/sim_adapters.h"
#include "tests/sim/sim_device.h"

namespace dev = orvane::device;
namespace sim = orvane::sim;
using orvane::test::LogCapture;
using orvane::test::SimDataPort;

namespace {

const uint8_t* Ping() {
    return dev::kPingPattern;
}

sim::Bytes Encode(uint16_t sequence, uint16_t command, const sim::Bytes& data, uint8_t destination = 0x01) {
    sim::Packet p;
    p.sequence = sequence;
    p.source = dev::kAddressDevice;
    p.destination = destination;
    p.command = command;
    p.data = data;
    return sim::EncodePacketUnchecked(p);
}

class PacketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installing the virtual clock makes every timeout, retry sleep and fault delay below
        // advance simulated time at once, so the expected elapsed values are exact milliseconds
        // rather than bounds.
        clock_.Install();
        // The false third argument leaves verbose logging off; the pass-through dump test shows
        // that verbose-only lines stay silent until it is true.
        device_.SetLogSink(&LogCapture::Sink, log_.UserData(), false);
    }
    // Uninstalling in TearDown keeps the virtual clock from leaking into later tests that run in
    // the same process.
    void TearDown() override { clock_.Uninstall(); }

    // A port on a fresh simulated device, installed in the device object.
    SimDataPort* Attach(std::shared_ptr<sim::DeviceModel> model = std::make_shared<sim::DeviceModel>()) {
        // The model is kept so tests can inspect the requests the simulated device received,
        // including the sequence numbers and replay flags.
        model_ = model;
        // The device object takes the raw port; it is later deleted through DeleteDataPort or
        // ResetSession, which the tests observe through stats_->deleted.
        SimDataPort* port = new SimDataPort(model);
        // The stats are shared, so they stay readable after the port itself has been deleted.
        stats_ = port->GetStats();
        device_.SetDataPort(port);
        return port;
    }
    // The ping payload is the fixed pattern, and its length appears as DataLength = 12 in the
    // logged request line.
    const CommandPacket* SendPing(uint32_t timeoutMs = 500) {
        return device_.SendByteProtocolCommand(dev::CommandCode::PING, Ping(), dev::kPingPatternSize,
                                               PacketTypeSequenced, timeoutMs);
    }
    // Tests expect 0 when nothing slept, so the installed clock is taken to read start_ until
    // something advances it.
    uint64_t Elapsed() const { return clock_.Now() - start_; }

    PVirtualClock clock_;
    const uint64_t start_ = 1000000;
    LogCapture log_;
    VKRJ2534Class device_;
    std::shared_ptr<sim::DeviceModel> model_;
    std::shared_ptr<SimDataPort::Stats> stats_;
};

// ---- CRC and names ---------------------------------------------------------------------------------

TEST(Crc16, GoldenVectorsAndBitwiseAgreement) {
    const char* digits = "123456789";
    // Fixed check values: the nine ASCII digits give 0x31C3, and a zero-length input gives 0 with
    // no bytes read.
    EXPECT_EQ(ComputeCrc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x31C3);
    EXPECT_EQ(ComputeCrc16(nullptr, 0), 0x0000);
    const uint8_t a = 'A';
    EXPECT_EQ(ComputeCrc16(&a, 1), 0x58E5);
    // The simulated device computes the CRC bit by bit; the two must agree everywhere.
    std::mt19937 rng(7);
    // The fixed seed makes the 200 random buffers, each 0 to 299 bytes long, the same on every
    // run; the stream operator reports the length that diverged.
    for (int round = 0; round < 200; ++round) {
        sim::Bytes bytes(rng() % 300);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        ASSERT_EQ(ComputeCrc16(bytes.data(), static_cast<uint32_t>(bytes.size())), sim::Crc16(bytes))
            << "length " << bytes.size();
    }
}

TEST(NameTables, CommandAndStatusNames) {
    EXPECT_EQ(std::u16string(GetCommandName(0x0001)), u"DISCOVER");
    EXPECT_EQ(std::u16string(GetCommandName(0x005D)), u"PASS_THRU_IOCTL");
    EXPECT_EQ(std::u16string(GetCommandName(0x0026)), u"DEVICE_REBOOT");
    // Only the low 16 bits select the name, so 0xABCD0024 resolves like 0x0024.
    EXPECT_EQ(std::u16string(GetCommandName(0xABCD0024)), u"DOWNLOAD_FIRMWARE_FLASH_HEX"); // low 16 bits
    EXPECT_EQ(std::u16string(GetCommandName(0x0004)), u"UNKNOWN");
    // Codes with the high bit set, which replies use for errors, have no name entry here.
    EXPECT_EQ(std::u16string(GetCommandName(0x8001)), u"UNKNOWN");
    EXPECT_EQ(std::u16string(GetJ2534StatusName(0)), u"STATUS_NOERROR");
    EXPECT_EQ(std::u16string(GetJ2534StatusName(7)), u"ERR_FAILED");
    EXPECT_EQ(std::u16string(GetJ2534StatusName(14)), u"ERR_DEVICE_IN_USE");
    EXPECT_EQ(std::u16string(GetJ2534StatusName(26)), u"ERR_INVALID_DEVICE_ID");
    // Status names run from 0 through 26; 27 and negative values fall outside the table.
    EXPECT_EQ(std::u16string(GetJ2534StatusName(27)), u"UNKNOWN");
    EXPECT_EQ(std::u16string(GetJ2534StatusName(-1)), u"UNKNOWN");
}

// ---- Framing ---------------------------------------------------------------------------------------

TEST_F(PacketTest, LargestRequestFillsTheSendBufferAndOneMoreIsRefused) {
    SimDataPort* port = Attach();
    (void)port;
    // One byte more than CommandPacketMaxData, so the later 8179-byte attempts have data to read.
    std::vector<uint8_t> data(CommandPacketMaxData + 1);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31);

    // A frame is 12 header bytes plus 2 CRC bytes around the data, so 8178 data bytes make exactly
    // 8192, the largest frame the send buffer accepts.
    ASSERT_TRUE(device_.BuildByteProtocolCommandSendBuffer(0x0024, data.data(), 8178, PacketTypeSequenced));
    EXPECT_EQ(device_.GetFramedLength(), 8192u);
    sim::StreamParser parser;
    parser.Feed(device_.GetSendBuffer(), device_.GetFramedLength(), 0);
    sim::Frame frame;
    ASSERT_TRUE(parser.Next(&frame, 0));
    EXPECT_TRUE(frame.crc_ok);
    // The length field counts the whole frame, header and CRC included, not only the data.
    EXPECT_EQ(frame.length_field, 8192);
    // A fresh device object starts at sequence 1. The host is address 0x01 and the device 0x02.
    EXPECT_EQ(frame.packet.sequence, 1);
    EXPECT_EQ(frame.packet.flags, 0);
    EXPECT_EQ(frame.packet.source, 0x01);
    EXPECT_EQ(frame.packet.destination, 0x02);
    EXPECT_EQ(frame.packet.command, 0x0024);
    EXPECT_EQ(frame.packet.data, sim::Bytes(data.begin(), data.begin() + 8178));

    log_.lines.clear();
    // 8179 data bytes would make an 8193-byte frame, so the build is refused.
    EXPECT_FALSE(device_.BuildByteProtocolCommandSendBuffer(0x0024, data.data(), 8179, PacketTypeSequenced));
    EXPECT_EQ(log_.Count(u"BuildByteProtocolCommandSendBuffer() Packet is too big for send buffer!"), 1u);
    EXPECT_EQ(device_.GetFramedLength(), 8192u); // the previous frame stays

    log_.lines.clear();
    // The send path gives up before writing anything and without sleeping, as the empty write list
    // and zero elapsed time show.
    EXPECT_EQ(device_.SendByteProtocolCommand(0x0024, data.data(), 8179, PacketTypeSequenced, 500), nullptr);
    EXPECT_EQ(log_.Count(u"SendByteProtocolCommand() Failed to build send buffer!"), 1u);
    EXPECT_TRUE(stats_->writes.empty());
    EXPECT_EQ(Elapsed(), 0u);

    // Only the sequenced and out-of-band packet types are accepted; 2 is neither, and the log line
    // shows the build rejects it.
    EXPECT_FALSE(device_.BuildByteProtocolCommandSendBuffer(0x0003, data.data(), 4, 2));
    EXPECT_EQ(log_.Count(u"BuildByteProtocolCommandSendBuffer() Unknown packet type!"), 1u);
}

TEST_F(PacketTest, SequenceNumbersWrapAndOutOfBandCarriesZero) {
    Attach();
    // Sequence numbers stay within 15 bits, because replies set bit 15 (0x8000) on the request's
    // number.
    device_.SetNextSequenceNumber(0x7FFE);
    ASSERT_NE(SendPing(), nullptr);
    EXPECT_EQ(device_.GetFramedSequenceNumber(), 0x7FFE);
    ASSERT_NE(SendPing(), nullptr);
    EXPECT_EQ(device_.GetFramedSequenceNumber(), 0x7FFF);
    // After 0x7FFF the counter wraps to 1, skipping 0, which out-of-band packets use.
    EXPECT_EQ(device_.GetNextSequenceNumber(), 1);

    const sim::Bytes discover = {0, 0, 0, 1, 0, 0, 1, 1};
    const CommandPacket* r = device_.SendByteProtocolCommand(dev::CommandCode::DISCOVER, discover.data(), 8,
                                                             PacketTypeOutOfBand, 500);
    ASSERT_NE(r, nullptr);
    // The reply to an out-of-band request carries 0x8000, which is the framed 0 with the reply bit
    // set.
    EXPECT_EQ(r->SequenceNumber, 0x8000);
    EXPECT_EQ(device_.GetFramedSequenceNumber(), 0);
    EXPECT_EQ(device_.GetNextSequenceNumber(), 1); // not advanced

    ASSERT_NE(SendPing(), nullptr);
    EXPECT_EQ(device_.GetFramedSequenceNumber(), 1); // never 0

    // The device saw all four requests in order, which confirms the framed numbers reached the
    // wire.
    const auto requests = model_->Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].sequence, 0x7FFE);
    EXPECT_EQ(requests[1].sequence, 0x7FFF);
    EXPECT_EQ(requests[2].sequence, 0);
    EXPECT_EQ(requests[3].sequence, 1);
}

TEST_F(PacketTest, SilentDeviceFailsAfterThreeTimeoutsWithByteIdenticalResends) {
    auto model = std::make_shared<sim::DeviceModel>();
    // A silence fault makes the simulated device never answer PING, so every wait runs to its
    // timeout.
    model->AddFault(sim::Fault::Silence(dev::CommandCode::PING));
    Attach(model);
    device_.SetNextSequenceNumber(0x0123);

    EXPECT_EQ(SendPing(), nullptr);
    // Three attempts of 500 ms each.
    EXPECT_EQ(Elapsed(), 1500u);
    ASSERT_EQ(stats_->writes.size(), 3u);
    // Resends reuse the already built frame, so the sequence number and CRC are the same in every
    // write.
    EXPECT_EQ(stats_->writes[0], stats_->writes[1]);
    EXPECT_EQ(stats_->writes[0], stats_->writes[2]);
    EXPECT_EQ(device_.GetNextSequenceNumber(), 0x0124); // advanced once for the request
    EXPECT_EQ(log_.Count(u"SendByteProtocolCommand() Response not received, retrying..."), 2u);
    EXPECT_EQ(log_.Count(
                  u"SendByteProtocolCommand() Command = 0x0003 [PING] DataLength = 12 ResponseTimeout = 500"),
              1u);
    EXPECT_NE(device_.GetDataPort(), nullptr); // silence alone keeps the port
}

TEST_F(PacketTest, LateReplyIsTakenByTheResendAndTheDuplicateIsIgnoredLater) {
    auto model = std::make_shared<sim::DeviceModel>();
    // The first PING reply is held back 600 ms, which is past the 500 ms timeout, so the host
    // resends before it arrives.
    sim::Fault late;
    late.command = dev::CommandCode::PING;
    late.times = 1;
    late.delay_ms = 600;
    model->AddFault(late);
    Attach(model);

    const CommandPacket* r = SendPing();
    ASSERT_NE(r, nullptr);
    // The resend carries the same sequence number, so the simulated device answers it from its
    // replay cache with no delay, and the exchange ends at the first timeout.
    EXPECT_EQ(Elapsed(), 500u); // the re-send is answered from the device's replay cache at once
    EXPECT_EQ(stats_->writes.size(), 2u);
    EXPECT_EQ(model->CountRequests(dev::CommandCode::PING), 2u);
    EXPECT_TRUE(model->Requests()[1].replayed);

    // The original late reply still arrives; the next request must skip it and take its own.
    clock_.Advance(200);
    const uint16_t expected = device_.GetNextSequenceNumber();
    r = SendPing();
    ASSERT_NE(r, nullptr);
    // The reply taken must carry the new request's sequence with the reply bit set, not the stale
    // 0x8000 | 1.
    EXPECT_EQ(r->SequenceNumber, 0x8000 | expected);
    EXPECT_EQ(stats_->writes.size(), 3u);
}

TEST_F(PacketTest, SplitFramesJunkAndLateHalvesStillMakeOneReply) {
    auto model = std::make_shared<sim::DeviceModel>();
    // This fault sends three junk bytes, then the first 5 bytes of the reply, then the rest 300 ms
    // later, all within one 500 ms wait.
    sim::Fault split;
    split.command = dev::CommandCode::PING;
    split.times = 1;
    split.split_at = 5;
    split.split_gap_ms = 300;
    split.junk_before = {0x00, 0xA5, 0x13};
    model->AddFault(split);
    Attach(model);

    const CommandPacket* r = SendPing();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Elapsed(), 300u);
    EXPECT_EQ(stats_->writes.size(), 1u);
    ASSERT_EQ(r->Data.size(), dev::kPingPatternSize);
    EXPECT_TRUE(std::equal(r->Data.begin(), r->Data.end(), dev::kPingPattern));
    // The three junk bytes are skipped once; the split marker and header are held until the rest
    // arrives.
    EXPECT_EQ(log_.Count(u"IsCommandPacketInReceiveQueue() Skipping 3 bytes of junk data."), 1u);
}

TEST_F(PacketTest, FiveFailedWritesDeleteThePort) {
    SimDataPort* port = Attach();
    // Five failed writes exhaust the write attempts for a single send.
    port->FailWrites(5);
    EXPECT_EQ(SendPing(), nullptr);
    EXPECT_EQ(log_.Count(u"SendByteProtocolCommandBuffer() Write error!"), 5u);
    EXPECT_EQ(
        log_.Count(u"SendByteProtocolCommandBuffer() Write failed after five attempts, closing data port "
                   u"connection!"),
        1u);
    // The two later attempts find no port.
    EXPECT_EQ(log_.Count(u"SendByteProtocolCommandBuffer() Data port is NULL!"), 2u);
    // Each failed write costs 500 ms (four failures take 2000 ms in the recovery test), so five
    // make 2500; the two later request attempts fail at once because the port is already gone.
    EXPECT_EQ(Elapsed(), 2500u);
    EXPECT_TRUE(stats_->deleted);
    EXPECT_EQ(device_.GetDataPort(), nullptr);
    // No write succeeded, and the test expects the sequence counter to stay at its starting value.
    EXPECT_EQ(device_.GetNextSequenceNumber(), 1); // nothing went out

    EXPECT_EQ(SendPing(), nullptr); // every later request fails at once
    // With no port, a later request fails at once and adds no virtual time.
    EXPECT_EQ(Elapsed(), 2500u);
}

// A port that has latched a failure (its device is gone) fails every write at once: the request
// gives up after the first instead of sleeping through five, and lets the port go.
TEST_F(PacketTest, FailedPortEndsTheRequestAtItsFirstWrite) {
    SimDataPort* port = Attach();
    // Vanish makes the port report a latched failure, so the first failed write is enough to close
    // it.
    port->Vanish();
    EXPECT_EQ(SendPing(), nullptr);
    EXPECT_EQ(stats_->failedWrites, 1u);
    EXPECT_EQ(log_.Count(u"SendByteProtocolCommandBuffer() Write error!"), 1u);
    EXPECT_EQ(
        log_.Count(u"SendByteProtocolCommandBuffer() Data port has failed, closing data port connection!"),
        1u);
    // Unlike the five-attempt case, no retry sleep happens before the port is dropped.
    EXPECT_EQ(Elapsed(), 0u);
    EXPECT_TRUE(stats_->deleted);
    EXPECT_EQ(device_.GetDataPort(), nullptr);
}

TEST_F(PacketTest, WriteThatRecoversWithinFiveAttemptsGoesThrough) {
    SimDataPort* port = Attach();
    port->FailWrites(4);
    ASSERT_NE(SendPing(), nullptr);
    // Four failures at 500 ms each, and the fifth write succeeds with an immediate reply.
    EXPECT_EQ(Elapsed(), 2000u);
    EXPECT_EQ(stats_->failedWrites, 4u);
    EXPECT_EQ(stats_->writes.size(), 1u);
}

// Bytes left by one port must not reach the next port's replies.
TEST_F(PacketTest, ReceiveQueueIsClearedWheneverThePortChanges) {
    // A frame start marker and header announcing more bytes than follow. If it were left in the
    // queue, it would be read as the start of the next reply and swallow it.
    const sim::Bytes partial = {0xA5, 0x5A, 0x00, 0x1A, 0x80, 0x01, 0x00};
    // Queued before any port exists, so attaching the port must be what clears it.
    device_.AppendToReceiveQueue(partial.data(), static_cast<uint32_t>(partial.size()));
    Attach();
    EXPECT_EQ(device_.GetReceiveQueueSize(), 0u);
    ASSERT_NE(SendPing(), nullptr);
    EXPECT_EQ(stats_->writes.size(), 1u);
    EXPECT_EQ(Elapsed(), 0u);

    device_.AppendToReceiveQueue(partial.data(), static_cast<uint32_t>(partial.size()));
    device_.DeleteDataPort();
    EXPECT_EQ(device_.GetReceiveQueueSize(), 0u);
    EXPECT_TRUE(stats_->deleted);

    Attach();
    device_.AppendToReceiveQueue(partial.data(), static_cast<uint32_t>(partial.size()));
    // ResetSession both empties the queue and drops the port.
    device_.ResetSession();
    EXPECT_EQ(device_.GetReceiveQueueSize(), 0u);
    EXPECT_EQ(device_.GetDataPort(), nullptr);
}

// ---- Error classes ---------------------------------------------------------------------------------

enum class Seq { Own, Other, Zero };
// One reply the scripted port sends after a given write. A command of 0 echoes the request's
// command.
struct ScriptedReply {
    uint16_t command; // 0: the request's command
    // Own replies with 0x8000 | the request's sequence, Other with a different sequence (the
    // request's plus 5, kept in 15 bits), and Zero with plain 0x8000 as out-of-band replies do.
    Seq seq;
    uint32_t delayMs;
};
// One scripted exchange together with what it must produce: whether an answer comes back, the
// number of writes, the elapsed virtual time, the port flushes, whether the port was deleted, and
// one log line that must appear exactly once (null to skip the log check).
struct ErrorCase {
    const char* name;
    uint32_t packetType;
    uint32_t timeoutMs;
    std::vector<std::vector<ScriptedReply>> perWrite; // replies to the 1st, 2nd, 3rd send
    bool answered;
    size_t writes;
    uint64_t elapsedMs;
    uint32_t flushes;
    bool portDeleted;
    const char16_t* logLine;
};

class ErrorClassTest : public PacketTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorClassTest, ResponseHandling) {
    const ErrorCase& c = GetParam();
    // A port with no model answers only through the hook below, so each case controls every byte
    // the host receives.
    SimDataPort* port = new SimDataPort(nullptr);
    stats_ = port->GetStats();
    size_t writes = 0;
    // The hook runs once per write. The counter picks that write's script, and writes beyond the
    // script get no reply, so the host waits out its timeout.
    port->SetReplyHook([&](const sim::Frame& f) {
        std::vector<sim::Output> outs;
        if (writes < c.perWrite.size()) {
            for (const ScriptedReply& r : c.perWrite[writes]) {
                // Other adds 5 and masks to 15 bits so the number differs from the request's but
                // still looks like a reply.
                const uint16_t seq = r.seq == Seq::Own ? uint16_t(0x8000 | f.packet.sequence)
                                     : r.seq == Seq::Other
                                         ? uint16_t(0x8000 | ((f.packet.sequence + 5) & 0x7FFF))
                                         : uint16_t(0x8000);
                const uint16_t cmd = r.command ? r.command : f.packet.command;
                // Each scripted reply carries four zero data bytes, delivered after its own delay.
                outs.push_back({r.delayMs, Encode(seq, cmd, {0, 0, 0, 0})});
            }
        }
        ++writes;
        return outs;
    });
    // Installed directly rather than through Attach, because this port has no device model.
    device_.SetDataPort(port);
    device_.SetNextSequenceNumber(0x0042);

    // Out-of-band cases send DISCOVER and sequenced cases send PING; both carry the 12-byte ping
    // pattern.
    const uint16_t command =
        c.packetType == PacketTypeOutOfBand ? dev::CommandCode::DISCOVER : dev::CommandCode::PING;
    const CommandPacket* r = device_.SendByteProtocolCommand(command, Ping(), 12, c.packetType, c.timeoutMs);
    EXPECT_EQ(r != nullptr, c.answered);
    EXPECT_EQ(stats_->writes.size(), c.writes);
    EXPECT_EQ(Elapsed(), c.elapsedMs);
    EXPECT_EQ(stats_->flushes, c.flushes);
    EXPECT_EQ(stats_->deleted, c.portDeleted);
    EXPECT_EQ(device_.GetDataPort() == nullptr, c.portDeleted);
    if (c.logLine) {
        EXPECT_EQ(log_.Count(c.logLine), 1u);
    }
    // Every resend must repeat the first frame byte for byte.
    for (size_t i = 1; i < stats_->writes.size(); ++i)
        EXPECT_EQ(stats_->writes[i], stats_->writes[0]);
}

// kSame is the zero command that tells the hook to echo the request's command.
const uint16_t kSame = 0;
const uint32_t kSeqd = PacketTypeSequenced;
const uint32_t kOob = PacketTypeOutOfBand;

// Cases by reply command: another command or another sequence is skipped while waiting. 0x8001,
// 0x8002, 0x8003 and 0x800A are transmission errors: the host sleeps the larger of the timeout and
// 500 ms, flushes the port and resends. 0x8005, and 0x8006 on an out-of-band request, end the
// request at once. 0x8FEF with a foreign sequence is logged and skipped. 0x8011 deletes the port,
// except on an out-of-band request, where it is ignored. 0x8ABC, an unrecognised error, fails at
// once even with a foreign sequence.
INSTANTIATE_TEST_SUITE_P(
    ErrorResponses, ErrorClassTest,
    ::testing::Values(
        ErrorCase{"match",
                  kSeqd,
                  500,
                  {{{kSame, Seq::Own, 10}}},
                  true,
                  1,
                  10,
                  0,
                  false,
                  u"SendByteProtocolCommand() Done!"},
        ErrorCase{"other_command_ignored",
                  kSeqd,
                  500,
                  {{{0x0010, Seq::Own, 0}}, {{0x0010, Seq::Own, 0}}, {{0x0010, Seq::Own, 0}}},
                  false,
                  3,
                  1500,
                  0,
                  false,
                  nullptr},
        ErrorCase{"other_sequence_ignored",
                  kSeqd,
                  500,
                  {{{kSame, Seq::Other, 0}, {kSame, Seq::Own, 20}}},
                  true,
                  1,
                  20,
                  0,
                  false,
                  nullptr},
        ErrorCase{"bad_crc_sleeps_flushes_resends",
                  kSeqd,
                  500,
                  {{{0x8001, Seq::Own, 0}}, {{kSame, Seq::Own, 0}}},
                  true,
                  2,
                  500,
                  1,
                  false,
                  u"SendByteProtocolCommand() This is a transmission error, retrying..."},
        ErrorCase{"transmission_error_every_time",
                  kSeqd,
                  500,
                  {{{0x8002, Seq::Own, 0}}, {{0x8003, Seq::Own, 0}}, {{0x800A, Seq::Own, 0}}},
                  false,
                  3,
                  1500,
                  3,
                  false,
                  nullptr},
        ErrorCase{"transmission_error_sleeps_the_longer_timeout",
                  kSeqd,
                  2000,
                  {{{0x8001, Seq::Own, 0}}, {{kSame, Seq::Own, 0}}},
                  true,
                  2,
                  2000,
                  1,
                  false,
                  nullptr},
        ErrorCase{"transmission_error_sleeps_at_least_500",
                  kSeqd,
                  100,
                  {{{0x8001, Seq::Own, 0}}, {{kSame, Seq::Own, 0}}},
                  true,
                  2,
                  500,
                  1,
                  false,
                  nullptr},
        ErrorCase{"command_error_own_sequence_fails_at_once",
                  kSeqd,
                  500,
                  {{{0x8005, Seq::Own, 0}}},
                  false,
                  1,
                  0,
                  0,
                  false,
                  u"SendByteProtocolCommand() This is a command error, returning NULL!"},
        ErrorCase{"command_error_other_sequence_keeps_waiting",
                  kSeqd,
                  500,
                  {{{0x8FEF, Seq::Other, 0}, {kSame, Seq::Own, 100}}},
                  true,
                  1,
                  100,
                  0,
                  false,
                  u"SendByteProtocolCommand() This error response command was for some other request."},
        ErrorCase{
            "sequence_error_deletes_the_port",
            kSeqd,
            500,
            {{{0x8011, Seq::Own, 0}}},
            false,
            1,
            0,
            0,
            true,
            u"SendByteProtocolCommand() This is a sequence number error, closing data port connection and "
            u"returning NULL!"},
        ErrorCase{"sequence_error_to_out_of_band_is_ignored",
                  kOob,
                  500,
                  {{{0x8011, Seq::Zero, 0}, {kSame, Seq::Zero, 50}}},
                  true,
                  1,
                  50,
                  0,
                  false,
                  u"SendByteProtocolCommand() Received sequence number error response to out-of-band packet, "
                  u"ignoring..."},
        ErrorCase{"command_error_to_out_of_band_fails",
                  kOob,
                  500,
                  {{{0x8006, Seq::Zero, 0}}},
                  false,
                  1,
                  0,
                  0,
                  false,
                  nullptr},
        ErrorCase{"unknown_error_fails_at_once",
                  kSeqd,
                  500,
                  {{{0x8ABC, Seq::Other, 0}}},
                  false,
                  1,
                  0,
                  0,
                  false,
                  u"SendByteProtocolCommand() Unknown error. Returning NULL!"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// ---- Receive queue ---------------------------------------------------------------------------------

struct QueueStep {
    // Each step advances virtual time first, so the stale-data timer sees the gap before the new
    // bytes arrive.
    uint32_t advanceMs; // virtual time that passes before the bytes arrive (or before the look)
    sim::Bytes bytes;   // may be empty: only look at the queue
};
// good counts extractions that returned true and rejected those that returned false; remaining is
// the queue size at the end.
struct QueueCase {
    const char* name;
    std::vector<QueueStep> steps;
    size_t good;
    size_t rejected;
    uint32_t remaining;
    std::vector<std::u16string> logLines;
};

// A PING reply from the device, addressed to the host by default.
sim::Bytes Reply(uint16_t seq, const sim::Bytes& data, uint8_t destination = 0x01) {
    return Encode(seq, dev::CommandCode::PING, data, destination);
}
sim::Bytes Concat(std::initializer_list<sim::Bytes> parts) {
    sim::Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
sim::Bytes Head(const sim::Bytes& b, size_t n) {
    return sim::Bytes(b.begin(), b.begin() + n);
}
// Drops the first n bytes; with Head, it cuts one frame into two reads.
sim::Bytes Tail(const sim::Bytes& b, size_t n) {
    return sim::Bytes(b.begin() + n, b.end());
}
sim::Bytes BadCrc(sim::Bytes b) {
    // Flipping the low bit of the last CRC byte keeps the frame length intact but fails the
    // checksum.
    b.back() ^= 0x01;
    return b;
}
// A packet whose PacketLength field says 10: 14 bytes, checksum over its first 12.
sim::Bytes ShortLength() {
    sim::Bytes b = {0xA5, 0x5A, 0x00, 0x0A, 0x80, 0x07, 0x00, 0x00, 0x02, 0x01, 0x00, 0x03};
    // The CRC covers the 12 bytes before it and is appended high byte first, matching the
    // big-endian length field.
    const uint16_t crc = sim::Crc16(b);
    b.push_back(static_cast<uint8_t>(crc >> 8));
    b.push_back(static_cast<uint8_t>(crc));
    return b;
}

// Sequence 0x8001 with 6 data bytes makes a 20-byte frame, shown as PacketLength 0x0014 in the log
// case.
const sim::Bytes kReply = Reply(0x8001, {1, 2, 3, 4, 5, 6});

class ReceiveQueueTest : public PacketTest, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(ReceiveQueueTest, Rules) {
    const QueueCase& c = GetParam();
    size_t good = 0;
    size_t rejected = 0;
    for (const QueueStep& step : c.steps) {
        // Advancing even on steps with no bytes lets a case look at the queue after a stale gap.
        clock_.Advance(step.advanceMs);
        if (!step.bytes.empty()) {
            ASSERT_TRUE(
                device_.AppendToReceiveQueue(step.bytes.data(), static_cast<uint32_t>(step.bytes.size())));
        }
        // The guard caps the loop at 100 rounds, so a queue that keeps reporting a packet cannot
        // hang the test.
        for (int guard = 0; guard < 100 && device_.IsCommandPacketInReceiveQueue(); ++guard) {
            if (device_.ExtractCommandPacketFromReceiveQueue())
                ++good;
            else
                ++rejected;
        }
    }
    EXPECT_EQ(good, c.good);
    EXPECT_EQ(rejected, c.rejected);
    EXPECT_EQ(device_.GetReceiveQueueSize(), c.remaining);
    for (const auto& line : c.logLines)
        EXPECT_EQ(log_.Count(line), 1u) << "missing log line #" << (&line - c.logLines.data());
}

// Rules shown: junk before a frame is skipped and logged. With no frame, the last byte is kept,
// since it may begin a marker, and a marker split across reads joins up. A partial frame survives
// 2000 ms without new bytes but is dumped at 2001, and new bytes restart that clock (1500 + 1500 +
// 400 never reaches 2001). Bad checksums and destination 0x02 are rejected, while broadcast 0xFF
// is accepted. A length below 14 is read as 14. A 0xFFFF length does not count as a frame start.
// The last case checks each logged field of one packet.
INSTANTIATE_TEST_SUITE_P(
    ReceiveRules, ReceiveQueueTest,
    ::testing::Values(
        QueueCase{"junk_before_frame",
                  {{0, Concat({{0x00, 0x11}, kReply})}},
                  1,
                  0,
                  0,
                  {u"IsCommandPacketInReceiveQueue() Skipping 2 bytes of junk data.",
                   u"ExtractCommandPacketFromReceiveQueue() Success!"}},
        QueueCase{"junk_without_frame_keeps_last_byte",
                  {{0, {0x00, 0x11, 0x22}}},
                  0,
                  0,
                  1,
                  {u"IsCommandPacketInReceiveQueue() Skipping 2 bytes of junk data."}},
        QueueCase{"marker_split_across_reads", {{0, {0x33, 0xA5}}, {5, Tail(kReply, 1)}}, 1, 0, 0, {}},
        QueueCase{"partial_kept_at_2000ms", {{0, Head(kReply, 9)}, {2000, {}}}, 0, 0, 9, {}},
        QueueCase{"partial_dropped_at_2001ms",
                  {{0, Head(kReply, 9)}, {2001, {}}},
                  0,
                  0,
                  0,
                  {u"IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer."}},
        QueueCase{
            "new_bytes_restart_the_stale_clock",
            {{0, Head(kReply, 9)}, {1500, Head(Tail(kReply, 9), 3)}, {1500, {}}, {400, Tail(kReply, 12)}},
            1,
            0,
            0,
            {}},
        QueueCase{"bad_checksum_dropped",
                  {{0, BadCrc(kReply)}},
                  0,
                  1,
                  0,
                  {u"ExtractCommandPacketFromReceiveQueue() Checksum failed!"}},
        QueueCase{"foreign_destination_dropped",
                  {{0, Reply(0x8001, {9}, 0x02)}},
                  0,
                  1,
                  0,
                  {u"ExtractCommandPacketFromReceiveQueue() Wrong address!"}},
        QueueCase{"broadcast_destination_accepted", {{0, Reply(0x8001, {9}, 0xFF)}}, 1, 0, 0, {}},
        QueueCase{"length_below_14_taken_as_14",
                  {{0, ShortLength()}},
                  1,
                  0,
                  0,
                  {u"ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid "
                   u"length! CRC "
                   u"and/or other errors will likely follow!",
                   u"DataLength: 0x0000"}},
        QueueCase{
            "bad_packet_then_good_in_one_read", {{0, Concat({BadCrc(kReply), {0x7E}, kReply})}}, 1, 1, 0, {}},
        QueueCase{"oversized_length_is_not_a_frame_start",
                  {{0, Concat({{0xA5, 0x5A, 0xFF, 0xFF, 0x00}, kReply})}},
                  1,
                  0,
                  0,
                  {u"IsCommandPacketInReceiveQueue() Skipping 5 bytes of junk data."}},
        QueueCase{"packet_log_fields",
                  {{0, kReply}},
                  1,
                  0,
                  0,
                  {u"ExtractCommandPacketFromReceiveQueue() Extracted command packet:",
                   u"StartOfFrame: 0xA55A", u"PacketLength: 0x0014", u"SequenceNumber: 0x8001",
                   u"Flags: 0x0000", u"SourceAddress: 0x02", u"DestinationAddress: 0x01",
                   u"Command: 0x0003 [PING]", u"DataLength: 0x0006", u"Data[]: 01 02 03 04 05 06"}}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

// However the bytes are cut into reads, the queue yields what the pure extraction finds in the
// whole stream.
TEST_F(PacketTest, QueueAgreesWithPureExtractionForAnySplit) {
    // Fixed seed: 50 streams of six packets, each preceded by 0 to 3 junk bytes of 0x11 and
    // holding 0 to 39 random data bytes; about one in five goes to address 0x02 and about one in
    // five gets a bad CRC.
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        sim::Bytes stream;
        for (int i = 0; i < 6; ++i) {
            sim::Bytes junk(rng() % 4, 0x11);
            sim::Bytes data(rng() % 40);
            for (auto& b : data)
                b = static_cast<uint8_t>(rng());
            sim::Bytes packet =
                Reply(static_cast<uint16_t>(0x8000 | i), data, (rng() % 5 == 0) ? 0x02 : 0x01);
            if (rng() % 5 == 0) packet = BadCrc(packet);
            stream = Concat({stream, junk, packet});
        }
        struct Seen {
            std::vector<sim::Bytes> good;
        } expected;
        uint32_t junk = 0;
        uint32_t remaining = 0;
        // The pure extraction scans the whole stream in one pass, and only packets it marks
        // CommandPacketOk count. It also reports the junk count and the bytes it could not finish.
        ExtractCommandPackets(
            stream.data(), static_cast<uint32_t>(stream.size()),
            [](void* ctx, const CommandPacket& p, const DecodedPacketInfo& info) {
                if (info.check == CommandPacketOk) static_cast<Seen*>(ctx)->good.push_back(p.Data);
            },
            &expected, &junk, &remaining);

        // Clears leftovers from the previous round, so each stream starts on an empty queue.
        device_.ResetSession();
        std::vector<sim::Bytes> got;
        size_t at = 0;
        while (at < stream.size()) {
            // Reads of 1 to 17 bytes, clipped to the bytes left, so markers, headers and CRCs are
            // often split across reads.
            size_t n = std::min<size_t>(1 + rng() % 17, stream.size() - at);
            device_.AppendToReceiveQueue(stream.data() + at, static_cast<uint32_t>(n));
            at += n;
            for (int guard = 0; guard < 100 && device_.IsCommandPacketInReceiveQueue(); ++guard) {
                if (device_.ExtractCommandPacketFromReceiveQueue())
                    got.push_back(device_.GetLastReceivedPacket().Data);
            }
        }
        ASSERT_EQ(got, expected.good) << "round " << round;
        // The unfinished tail the queue keeps must match what the pure scan left over.
        EXPECT_EQ(device_.GetReceiveQueueSize(), remaining);
    }
}

// ---- Device object state ---------------------------------------------------------------------------

TEST_F(PacketTest, ResetSessionKeepsOnlyTheLogSink) {
    Attach();
    // Non-default values in every piece of session state, so the reset must visibly restore each
    // one.
    device_.SetNextSequenceNumber(77);
    device_.ProtocolRevision = 3;
    device_.IsOpen = true;
    device_.DeviceID = 0xA01;
    device_.FirmwareVersion = "2.1.7";
    device_.SerialNumber = "X";
    device_.DeviceType = 0x101;
    device_.SetLastErrorDescription(PWideString(u"Device ping error."));
    // A built frame, so the check of framed length and framed sequence after the reset is not
    // trivial.
    ASSERT_TRUE(device_.BuildByteProtocolCommandSendBuffer(3, Ping(), 12, PacketTypeSequenced));

    device_.ResetSession();
    EXPECT_EQ(device_.GetDataPort(), nullptr);
    EXPECT_TRUE(stats_->deleted);
    EXPECT_EQ(device_.GetNextSequenceNumber(), 1);
    EXPECT_EQ(device_.GetFramedLength(), 0u);
    EXPECT_EQ(device_.GetFramedSequenceNumber(), 0);
    // Protocol revision resets to 1, not 0.
    EXPECT_EQ(device_.ProtocolRevision, 1u);
    EXPECT_FALSE(device_.IsOpen);
    EXPECT_EQ(device_.DeviceID, 0u);
    EXPECT_TRUE(device_.FirmwareVersion.IsEmpty());
    EXPECT_TRUE(device_.SerialNumber.IsEmpty());
    EXPECT_EQ(device_.DeviceType, 0u);
    EXPECT_TRUE(device_.GetLastErrorDescription().IsEmpty());
    EXPECT_FALSE(device_.IsConnectedChannel(0));
    log_.lines.clear();
    // The log sink installed in SetUp still works after the reset.
    device_.LogMessage(u"after %d", 1);
    EXPECT_EQ(log_.Count(u"after 1"), 1u);
}

namespace logfilter {
// wanted sets the filter's answer, and asked counts calls, proving the filter was consulted even
// when it drops every line.
bool wanted = true;
uint32_t asked = 0;
bool Filter() {
    ++asked;
    return wanted;
}
} // namespace logfilter

// The log filter decides before anything is formatted. A filter that wants every line leaves the
// log exactly as it is without one (the device object's lines and the port's SENT/RECV dumps, in
// order); one that wants none keeps both sinks from being called at all.
TEST_F(PacketTest, LogFilterKeepsTheLinesOrDropsThemUnformatted) {
    LogCapture ports;
    // The data-port sink is global rather than per device, so it is cleared at the end of the
    // test.
    SetDataPortLogSink(&LogCapture::Sink, ports.UserData());
    struct Run {
        std::vector<std::u16string> device, ports;
    };
    // Each run resets the sequence counter and attaches a fresh port, so the runs produce
    // identical text when nothing is filtered.
    auto exchange = [&](LogFilterCallback filter) {
        log_.lines.clear();
        ports.lines.clear();
        SetLogFilter(filter);
        device_.SetNextSequenceNumber(1);
        Attach();
        EXPECT_NE(SendPing(), nullptr);
        PASSTHRU_MSG message{};
        message.DataSize = 3;
        // Verbose is on only around the dump, because DumpPassThruMsg writes nothing otherwise.
        device_.SetLogSink(&LogCapture::Sink, log_.UserData(), true);
        device_.DumpPassThruMsg(&message);
        device_.SetLogSink(&LogCapture::Sink, log_.UserData(), false);
        SetLogFilter(nullptr);
        return Run{log_.lines, ports.lines};
    };
    // The unfiltered run is the baseline, and it must include the port's RECV dump for the
    // comparison to cover port lines.
    const Run plain = exchange(nullptr);
    ASSERT_FALSE(plain.device.empty());
    ASSERT_FALSE(plain.ports.empty());
    EXPECT_TRUE(std::any_of(plain.ports.begin(), plain.ports.end(), [](const std::u16string& l) {
        return l.find(u": RECV: BUF:") != std::u16string::npos;
    }));

    logfilter::wanted = true;
    const Run wanted = exchange(&logfilter::Filter);
    EXPECT_EQ(wanted.device, plain.device);
    EXPECT_EQ(wanted.ports, plain.ports);

    logfilter::wanted = false;
    logfilter::asked = 0;
    const Run dropped = exchange(&logfilter::Filter);
    EXPECT_TRUE(dropped.device.empty());
    EXPECT_TRUE(dropped.ports.empty());
    // Asked but always refused: nothing reached either sink.
    EXPECT_GT(logfilter::asked, 0u);
    SetDataPortLogSink(nullptr, 0);
}

TEST_F(PacketTest, PassThruMessageDumpIsVerboseOnlyAndStaysInsideTheRecord) {
    PASSTHRU_MSG msg = {};
    msg.ProtocolID = 5;
    msg.RxStatus = 0x10;
    msg.DataSize = 3;
    msg.Data[0] = 0xAB;
    msg.Data[2] = 0x01;
    device_.DumpPassThruMsg(&msg);
    // Verbose logging is off, as set in SetUp, so the dump produces no lines.
    EXPECT_TRUE(log_.lines.empty());

    device_.SetLogSink(&LogCapture::Sink, log_.UserData(), true);
    device_.DumpPassThruMsg(&msg);
    // Each data byte is written as 0x, two hex digits and a space: five characters per byte, and
    // DataSize 3 limits the dump to three bytes.
    EXPECT_EQ(log_.lines,
              (std::vector<std::u16string>{u"DumpPassThruMsg()", u"Dumping PASSTHRU_MSG:", u"\tProtocolID: 5",
                                           u"\tRxStatus: 0x00000010", u"\tTxFlags: 0x00000000",
                                           u"\tTimestamp: 0x00000000", u"\tDataSize: 0x00000003",
                                           u"\tExtraDataIndex: 0x00000000", u"\tData: 0xAB 0x00 0x01 "}));
    log_.lines.clear();
    device_.DumpPassThruMsg(nullptr);
    EXPECT_EQ(log_.lines.back(), u"PASSTHRU_MSG is NULL!");

    log_.lines.clear();
    // An oversized DataSize is limited to PASSTHRU_MSG_DATA_SIZE bytes, so the data line is
    // exactly five characters per byte of the array.
    msg.DataSize = 0xFFFFFFFF;
    device_.DumpPassThruMsg(&msg);
    EXPECT_EQ(log_.lines.back().size(), std::u16string(u"\tData: ").size() + 5 * PASSTHRU_MSG_DATA_SIZE);
}

// ---- Over a real pseudo-terminal --------------------------------------------------------------------

TEST(PacketsOverPty, RequestsReachTheSimulatedDeviceThroughTheSerialPort) {
    // A private temporary directory holds the pseudo-terminal link, so parallel runs do not
    // collide.
    char dir[] = "/tmp/orvane-packets-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttySIM0";
    auto model = std::make_shared<sim::DeviceModel>();
    // The simulated device serves the model over a real pseudo-terminal reachable through the link
    // path.
    sim::PtySim pty(model, link);
    std::string error;
    ASSERT_TRUE(pty.Start(&error)) << error;
    // Points serial port lookup at the temporary directory, so the bare name ttySIM0 below
    // resolves to the link.
    SetSerialPortRoots(nullptr, dir);

    VKRJ2534Class device;
    PDataPort* port = CreateDataPort(u"ttySIM0", 0);
    ASSERT_NE(port, nullptr);
    device.SetDataPort(port);

    // A 2000 ms timeout, because this test runs in real time without the virtual clock.
    const CommandPacket* r =
        device.SendByteProtocolCommand(dev::CommandCode::PING, Ping(), 12, PacketTypeSequenced, 2000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Data, sim::Bytes(dev::kPingPattern, dev::kPingPattern + 12));

    const uint8_t tag[4] = {0, 0, 0, 1};
    // A READ_DEVICE_INFO reply holds four bytes and then the firmware version, so at least five
    // bytes are required.
    r = device.SendByteProtocolCommand(dev::CommandCode::READ_DEVICE_INFO, tag, 4, PacketTypeSequenced, 2000);
    ASSERT_NE(r, nullptr);
    ASSERT_GE(r->Data.size(), 5u);
    // Converting through c_str stops at any trailing zero byte before comparing with the model's
    // version.
    EXPECT_EQ(std::string(r->Data.begin() + 4, r->Data.end()).c_str(), model->Config().firmware_version);
    // One PING request means the first exchange needed no resend.
    EXPECT_EQ(model->CountRequests(dev::CommandCode::PING), 1u);

    // The port is closed before the simulated device stops, and the lookup roots are restored, so
    // later tests see the default paths.
    device.ResetSession();
    pty.Stop();
    SetSerialPortRoots(nullptr, nullptr);
    rmdir(dir);
}

} // namespace
