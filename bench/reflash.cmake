# Firmware reflash over UDP on loopback against a plain socket loop.
if(TARGET orvane_devicelink AND TARGET orvane_sim)
  orvane_add_bench(NAME bench_reflash SOURCES bench_reflash.cpp LIBS orvane_devicelink orvane_sim)
endif()
