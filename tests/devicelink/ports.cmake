# Data ports: identifier grammar, dumps, serial enumeration and the serial transport over ptys.
if(TARGET orvane_devicelink AND TARGET orvane_sim)
  orvane_add_test(NAME test_dataports
    SOURCES test_dataports.cpp
    LIBS orvane_devicelink orvane_sim
    LABELS tsan
    TIMEOUT 60)
endif()
