# Sockets, network and Bluetooth transports: addresses, the socket wrapper, the UDP/TCP/Bluetooth
# data ports on loopback against raw peers and the simulated device, and broadcast delivery inside
# a private network namespace (root only).
if(TARGET orvane_devicelink AND TARGET orvane_sim)
  orvane_add_test(NAME test_sockets
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/test_sockets.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_socket_ports.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_socket_netns.cpp
    LIBS orvane_devicelink orvane_sim
    LABELS tsan
    TIMEOUT 60)
endif()
