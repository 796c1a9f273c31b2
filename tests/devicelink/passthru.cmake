# The pass-thru library: search, session, I/O controls and flattening against the simulated device
# (virtual time and loopback sockets), two threads at once, the shared library's exports, the header
# as C, and the end-to-end search in a private network namespace (root only).
if(TARGET orvane_devicelink AND TARGET orvane_sim AND TARGET vkrj2534)
  orvane_add_test(NAME test_passthru
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/test_passthru.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_passthru_ioctl.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_passthru_net.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_passthru_header.c
    LIBS orvane_devicelink orvane_sim
    LABELS tsan
    TIMEOUT 90)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/test_passthru_header.c PROPERTIES COMPILE_OPTIONS "-std=c11;-pedantic")
  target_compile_definitions(test_passthru PRIVATE
    ORVANE_VKRJ2534_LIBRARY_PATH="$<TARGET_FILE:vkrj2534>"
    ORVANE_DEVSIM_PATH="$<TARGET_FILE:orvane-devsim>")
  add_dependencies(test_passthru vkrj2534 orvane-devsim)
endif()
