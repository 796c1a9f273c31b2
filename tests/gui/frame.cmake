# The main window, its menus and status bar, the editor panels, the About and PID lookup dialogs,
# the embedded images and the string bridge.
orvane_add_gui_test(NAME test_gui_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_frame.cpp
  TIMEOUT 120)

# The same binary on a screen of scale factor 2: the window fits the smaller logical screen and its
# images are drawn at the scale factor. The test skips at scale 1; here it must run.
add_test(NAME test_gui_frame_scale2 COMMAND test_gui_frame --gtest_filter=FrameTest.HighDensityScreen)
set_tests_properties(test_gui_frame_scale2 PROPERTIES TIMEOUT 60 LABELS gui
  ENVIRONMENT "GDK_SCALE=2;LSAN_OPTIONS=suppressions=${ORVANE_GUI_LSAN_SUPPRESSIONS}:print_suppressions=0"
  FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
