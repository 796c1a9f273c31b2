# The models of the page text, alarm and calculation PID editors, over the device data cache.
orvane_add_test(NAME test_editor_models
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_editor_models.cpp
  LIBS orvane_appcore
  TIMEOUT 60)
