# XML loading of arbitrary bytes (plain documents and containers) through both back-ends.
orvane_add_fuzzer(NAME fuzz_xml SOURCES fuzz_xml.cpp LIBS orvane_runtime)
