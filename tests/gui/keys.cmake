# Keys the window system does not mark as repeats, and keys pressed or released where the program
# could not see them (another client's keyboard grab, its window holding the keyboard, XSendEvent),
# by real keys (XTest) against the simulated device on loopback. Bare and under openbox and
# metacity, each with the X input extension's events and with GDK's core events
# (GDK_CORE_DEVICE_EVENTS=1), which carry no repeat mark.
if(TARGET orvane_sim)
  pkg_check_modules(ORVANE_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(ORVANE_XTST REQUIRED IMPORTED_TARGET xtst x11)
  pkg_check_modules(ORVANE_XI REQUIRED IMPORTED_TARGET xi)
  orvane_add_gui_test(NAME test_gui_keys
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_keys.cpp
    LIBS orvane_sim PkgConfig::ORVANE_GTK3 PkgConfig::ORVANE_X11 PkgConfig::ORVANE_XTST PkgConfig::ORVANE_XI
    TIMEOUT 300)
  foreach(run "core;;1280x1024x24;GDK_CORE_DEVICE_EVENTS=1"
              "openbox;openbox;800x600x24" "openbox_core;openbox;800x600x24;GDK_CORE_DEVICE_EVENTS=1"
              "metacity;metacity;800x600x24" "metacity_core;metacity;800x600x24;GDK_CORE_DEVICE_EVENTS=1")
    list(POP_FRONT run suffix manager screen)
    orvane_add_gui_wm_test(NAME test_gui_keys_${suffix} BINARY test_gui_keys FILTER KeysTest.*
      MANAGER "${manager}" SCREEN ${screen} TIMEOUT 300 ENV ${run})
  endforeach()
endif()
