# The program as a native Wayland client: the harness starts weston (X11 back end, kiosk shell) on
# its Xvfb and GTK runs on it; real seat input by XTest into weston's window, against the simulated
# device on loopback. Xlib and XTest for that input, GTK for where the program has the pointer.
if(TARGET orvane_sim)
  pkg_check_modules(ORVANE_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(ORVANE_XTST REQUIRED IMPORTED_TARGET xtst x11)
  add_executable(test_gui_wayland ${CMAKE_CURRENT_LIST_DIR}/test_gui_wayland.cpp)
  target_link_libraries(test_gui_wayland PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvane_gui_harness>"
    orvane_gui orvane_appcore orvane_sim GTest::gtest Threads::Threads PkgConfig::ORVANE_GLIB
    PkgConfig::ORVANE_GTK3 PkgConfig::ORVANE_XTST)
  target_include_directories(test_gui_wayland PRIVATE ${PROJECT_SOURCE_DIR})
  # One entry for the binary: weston starts once per process.
  add_test(NAME test_gui_wayland_weston COMMAND test_gui_wayland)
  set_tests_properties(test_gui_wayland_weston PROPERTIES TIMEOUT 300 LABELS gui
    ENVIRONMENT "ORVANE_TEST_WAYLAND=weston;LSAN_OPTIONS=suppressions=${ORVANE_GUI_LSAN_SUPPRESSIONS}:print_suppressions=0"
    FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
endif()
