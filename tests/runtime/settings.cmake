orvane_add_test(NAME test_settings SOURCES test_settings.cpp LIBS orvane_runtime LABELS runtime)
