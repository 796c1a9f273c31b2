# Command packets and the device object's request exchange, against the simulated device.
if(TARGET orvane_devicelink AND TARGET orvane_sim)
  orvane_add_test(NAME test_packets
    SOURCES test_packets.cpp
    LIBS orvane_devicelink orvane_sim
    LABELS tsan
    TIMEOUT 60)
endif()
