# The device worker, the debug log and user alerts: against a fake pass-thru library, and end to
# end against the simulated device over UDP (loopback, and inside a private network namespace when
# run as root). The worker is a second thread, so the binary also runs under TSan.
if(TARGET orvane_devicelink AND TARGET orvane_sim)
  orvane_add_test(NAME test_worker
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/test_app_log.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_worker.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_worker_e2e.cpp
    LIBS orvane_appcore orvane_sim
    LABELS tsan
    TIMEOUT 300)
endif()
