# The keyboard focus on every page and after every way in, by real keys and clicks against the
# simulated device on loopback; bare and under openbox and metacity at 800x600, where editors scroll.
if(TARGET orvane_sim)
  pkg_check_modules(ORVANE_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(ORVANE_XTST REQUIRED IMPORTED_TARGET xtst x11)
  orvane_add_gui_test(NAME test_gui_focus
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_focus.cpp
    LIBS orvane_sim PkgConfig::ORVANE_GTK3 PkgConfig::ORVANE_X11 PkgConfig::ORVANE_XTST
    TIMEOUT 600)
  foreach(run "openbox;openbox;800x600x24" "metacity;metacity;800x600x24")
    list(POP_FRONT run suffix manager screen)
    orvane_add_gui_wm_test(NAME test_gui_focus_${suffix} BINARY test_gui_focus FILTER FocusTest.*
      MANAGER ${manager} SCREEN ${screen} TIMEOUT 600)
  endforeach()
endif()
