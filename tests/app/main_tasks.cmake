# The main thread's task logic without a display, against a fake device behind the worker. The
# worker is a second thread, so the binary also runs under TSan.
orvane_add_test(NAME test_main_tasks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_tasks.cpp
  LIBS orvane_appcore
  LABELS tsan
  TIMEOUT 120)
