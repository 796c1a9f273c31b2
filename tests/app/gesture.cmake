# One gesture, one action: the decisions on key and pointer events. No display needed.
orvane_add_test(NAME test_gesture_rules
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gesture_rules.cpp
  LIBS orvane_appcore
  TIMEOUT 60)
