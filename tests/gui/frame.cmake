# The main window, its menus and status bar, the editor panels, the About and PID lookup dialogs,
# the embedded images and the string bridge.
orvane_add_gui_test(NAME test_gui_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_frame.cpp
  TIMEOUT 120)
