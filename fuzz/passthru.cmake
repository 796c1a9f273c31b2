# Device answers through the pass-thru operations and I/O control handlers, the discovery answer
# rule and the message unflattening.
if(TARGET orvane_devicelink)
  orvane_add_fuzzer(NAME fuzz_passthru SOURCES fuzz_passthru.cpp LIBS orvane_devicelink)
endif()
