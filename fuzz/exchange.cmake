# The configuration exchange file's import reader (a file the user picks).
if(TARGET orvane_appcore)
  orvane_add_fuzzer(NAME fuzz_exchange SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_exchange.cpp LIBS orvane_appcore)
endif()
