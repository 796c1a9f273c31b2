# The configuration exchange file: export document, import reading, record decoding, applying
# items to the device data cache and saving without leaving cut-short files.
orvane_add_test(NAME test_exchange_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_exchange_file.cpp
  LIBS orvane_appcore
  TIMEOUT 60)
