# The application's toolkit-free core: user data items, the device data cache, the expression
# checker. The cache is shared with the worker thread, so the binary also runs under TSan.
orvane_add_test(NAME test_appcore
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_user_data_items.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_device_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_expression.cpp
  LIBS orvane_appcore
  LABELS tsan
  TIMEOUT 120)
