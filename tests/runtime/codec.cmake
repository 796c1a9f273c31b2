orvane_add_test(NAME test_codec SOURCES test_codec.cpp LIBS orvane_runtime LABELS runtime tsan TIMEOUT 120)
