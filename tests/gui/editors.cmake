# The page text, simple page, alarm and calculation PID editors, also end to end against the
# simulated device on loopback.
orvane_add_gui_test(NAME test_gui_editors
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_editors.cpp
  LIBS orvane_sim
  TIMEOUT 180)
