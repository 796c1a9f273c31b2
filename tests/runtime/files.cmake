orvane_add_test(NAME test_files SOURCES test_files.cpp LIBS orvane_runtime LABELS runtime)
