# USB transports: bulk pipes through libusb-1.0, HID through hidraw (no extra library), and the
# udev rule that gives the user at the local seat access to the device.
if(TARGET orvane_devicelink)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
  target_link_libraries(orvane_devicelink PUBLIC PkgConfig::LIBUSB)

  # Relative to the install prefix unless absolute: a /usr install lands where udev reads rules
  # (/usr/lib/udev/rules.d); a /usr/local install wants -DORVANE_UDEV_RULES_DIR=/etc/udev/rules.d.
  set(ORVANE_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed")
  # Numbered before 73-seat-late.rules, which turns TAG+="uaccess" into an ACL for the seat's user.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/70-orvane.rules DESTINATION ${ORVANE_UDEV_RULES_DIR})
endif()
