# USB transports through their fakes: the bulk port on a fake bus, the HID port on a fake hidraw
# tree with socket-pair nodes, both answered by the simulated device; descriptor parsing. The
# bulk port has a reader thread, so the binary also runs under TSan.
if(TARGET orvane_devicelink AND TARGET orvane_sim)
  orvane_add_test(NAME test_usb
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/usb_fakes.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_usb_winusb.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_usb_hid.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_usb_descriptor.cpp
    LIBS orvane_devicelink orvane_sim
    LABELS tsan
    TIMEOUT 60)
endif()
