orvane_add_test(NAME test_container SOURCES test_container.cpp LIBS orvane_runtime LABELS runtime TIMEOUT 300)
