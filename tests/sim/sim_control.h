// Test control of a running simulated device: one text command in, one reply line out. The
// end-to-end suite talks to orvane-devsim through this over a Unix socket (never the network):
//   dump PATH       write the device's state to PATH and the last reflashed image to PATH.image
//   silent          drop every request from now on (the device stops answering)
//   back            answer again (clears every fault)
//   delay CMD MS    answer command CMD (number, 0x.. allowed) MS milliseconds late
//   drop CMD N      leave the next N requests of command CMD unanswered (rules added earlier win)
// Replies are "ok" or "error: why".
#pragma once

#include <string>

#include "tests/sim/sim_device.h"

namespace orvane::sim {

std::string HandleControlCommand(DeviceModel& model, const std::string& line);

// The state that "dump" writes, one fact a line:
//   storage TOTAL FREE USED RESERVED BAD ITEMS
//   session_open 0|1
//   boot_mode N
//   reflash_count N
//   flashed_size N
//   requests N
//   item ID HEXBYTES        (one per stored item, ids in decimal, ascending)
std::string DescribeState(const DeviceModel& model);

} // namespace orvane::sim
