# Firmware reflash against the simulated device (virtual time, and once over a pseudo-terminal).
if(TARGET orvane_devicelink AND TARGET orvane_sim)
  orvane_add_test(NAME test_reflash
    SOURCES test_reflash.cpp
    LIBS orvane_devicelink orvane_sim
    LABELS tsan
    TIMEOUT 120)
endif()
