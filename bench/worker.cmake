# A full connect through the device worker against the simulated device, beside plain socket
# round trips. The simulated device comes with the tests.
if(TARGET orvane_appcore AND TARGET orvane_sim)
  orvane_add_bench(NAME bench_worker SOURCES bench_worker.cpp LIBS orvane_appcore orvane_sim)
endif()
