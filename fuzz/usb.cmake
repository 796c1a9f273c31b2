# HID report descriptors and uevent texts read from sysfs.
if(TARGET orvane_devicelink)
  orvane_add_fuzzer(NAME fuzz_hid_descriptor
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_hid_descriptor.cpp
    LIBS orvane_devicelink)
endif()
