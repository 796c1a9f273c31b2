# The main window's page navigation model: page layouts, the breadcrumb, the selection and Back
# transitions, and the names, sizes and cache of the rendered list rows. No display needed.
orvane_add_test(NAME test_navigation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_navigation.cpp
  LIBS orvane_appcore
  TIMEOUT 60)
