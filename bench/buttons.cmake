orvane_add_bench(NAME bench_buttons SOURCES bench_buttons.cpp LIBS orvane_graphics)
