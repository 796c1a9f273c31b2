orvane_add_bench(NAME bench_codec SOURCES bench_codec.cpp LIBS orvane_runtime)
