orvane_add_test(NAME test_xml SOURCES test_xml.cpp LIBS orvane_runtime LABELS runtime)
