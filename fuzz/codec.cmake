# The container reader and the buffer codec's decoders on arbitrary bytes (files read from disk,
# XML blobs).
orvane_add_fuzzer(NAME fuzz_container SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_container.cpp LIBS orvane_runtime)
orvane_add_fuzzer(NAME fuzz_bufferdecode SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_bufferdecode.cpp LIBS orvane_runtime)
