# Packet extraction from arbitrary received bytes.
if(TARGET orvane_devicelink)
  orvane_add_fuzzer(NAME fuzz_packets SOURCES fuzz_packets.cpp LIBS orvane_devicelink)
endif()
