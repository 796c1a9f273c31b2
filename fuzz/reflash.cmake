# The firmware file header: parser and the reflash's file checks.
if(TARGET orvane_devicelink)
  orvane_add_fuzzer(NAME fuzz_firmware_header SOURCES fuzz_firmware_header.cpp LIBS orvane_devicelink)
endif()
