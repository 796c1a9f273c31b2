orvane_add_test(NAME test_runloop SOURCES test_runloop.cpp LIBS orvane_runtime LABELS runtime tsan TIMEOUT 120)
