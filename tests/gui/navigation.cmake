# Page navigation of the main window: rows as images in the memory file system, the row image
# cache, what each page shows, resizing, clicks and Back, and the connect row against the simulated
# device on loopback.
if(TARGET orvane_sim)
  orvane_add_gui_test(NAME test_gui_navigation
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_navigation.cpp
    LIBS orvane_sim
    TIMEOUT 300)
endif()
