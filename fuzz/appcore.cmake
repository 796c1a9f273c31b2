# The application core's parsers of outside input: the expression parser (user text) and the
# decoders of stored user data items (bytes read back from the device or a configuration file).
if(TARGET orvane_appcore)
  orvane_add_fuzzer(NAME fuzz_expression SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_expression.cpp LIBS orvane_appcore)
  orvane_add_fuzzer(NAME fuzz_items SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_items.cpp LIBS orvane_appcore)
endif()
