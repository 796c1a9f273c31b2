# Pings through the pass-thru library against a plain socket loop on the same simulated device, and
# the time of a full open in a private network namespace (root only).
if(TARGET orvane_devicelink AND TARGET orvane_sim)
  orvane_add_bench(NAME bench_passthru SOURCES bench_passthru.cpp LIBS orvane_devicelink orvane_sim)
  target_compile_definitions(bench_passthru PRIVATE ORVANE_DEVSIM_PATH="$<TARGET_FILE:orvane-devsim>")
  add_dependencies(bench_passthru orvane-devsim)
endif()
