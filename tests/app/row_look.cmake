# The page list's unfocused current row: WCAG contrast and the choice of its frame's colour from
# the theme's colours. No display needed.
orvane_add_test(NAME test_row_look
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_row_look.cpp
  LIBS orvane_appcore
  TIMEOUT 30)
