# The configuration exchange file: export document, import reading, record decoding, applying
# items to the device data cache and saving without leaving cut-short files.
orvane_add_test(NAME test_exchange_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_exchange_file.cpp
  LIBS orvane_appcore
  TIMEOUT 60)

# Export, reformat, import and reconnect against the simulated device over UDP on loopback, with
# the real worker thread, so the binary also runs under TSan.
if(TARGET orvane_devicelink AND TARGET orvane_sim)
  orvane_add_test(NAME test_exchange_e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_exchange_e2e.cpp
    LIBS orvane_appcore orvane_sim
    LABELS tsan
    TIMEOUT 300)
endif()
