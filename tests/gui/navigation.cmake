# Page navigation of the main window: rows as images in the memory file system, the row image
# cache, what each page shows, resizing, clicks and Back, and the connect row against the simulated
# device on loopback.
if(TARGET orvane_sim)
  orvane_add_gui_test(NAME test_gui_navigation
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_navigation.cpp
    LIBS orvane_sim
    TIMEOUT 300)
endif()

# The list's clicks and move keys under a window manager on a small screen, where the rows of a
# page need scrolling: openbox and metacity at 800x600, openbox at a scale factor of 2 on 1920x1080.
if(TARGET test_gui_navigation)
  function(orvane_add_navigation_wm_test name manager screen)
    add_test(NAME ${name} COMMAND test_gui_navigation
      --gtest_filter=FrameNavigation.AClickOnAPartlyHiddenRowOpensThatRow:FrameNavigation.MoveKeysMoveTheCurrentRowAndEnterOpensIt)
    set(environment ORVANE_TEST_WINDOW_MANAGER=${manager} ORVANE_TEST_SCREEN=${screen} ${ARGN}
      LSAN_OPTIONS=suppressions=${ORVANE_GUI_LSAN_SUPPRESSIONS}:print_suppressions=0)
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS gui ENVIRONMENT "${environment}"
      FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
  endfunction()
  orvane_add_navigation_wm_test(test_gui_navigation_openbox openbox 800x600x24)
  orvane_add_navigation_wm_test(test_gui_navigation_metacity metacity 800x600x24)
  orvane_add_navigation_wm_test(test_gui_navigation_openbox_scale2 openbox 1920x1080x24 GDK_SCALE=2)
endif()
