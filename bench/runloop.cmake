orvane_add_bench(NAME bench_runloop SOURCES bench_runloop.cpp LIBS orvane_runtime)
