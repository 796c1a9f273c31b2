# Page navigation of the main window: rows as images in the memory file system, the row image
# cache, what each page shows, resizing, clicks and Back, and the connect row against the simulated
# device on loopback.
if(TARGET orvane_sim)
  orvane_add_gui_test(NAME test_gui_navigation
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_navigation.cpp
    LIBS orvane_sim
    TIMEOUT 300)
endif()

# The list's clicks and move keys under a window manager on a small screen, where the rows of a
# page need scrolling: openbox and metacity at 800x600, openbox at a scale factor of 2 on 1920x1080.
if(TARGET test_gui_navigation)
  foreach(run "openbox;openbox;800x600x24" "metacity;metacity;800x600x24"
      "openbox_scale2;openbox;1920x1080x24;GDK_SCALE=2")
    list(POP_FRONT run suffix manager screen)
    orvane_add_gui_wm_test(NAME test_gui_navigation_${suffix} BINARY test_gui_navigation
      FILTER FrameNavigation.AClickOnAPartlyHiddenRowOpensThatRow:FrameNavigation.MoveKeysMoveTheCurrentRowAndEnterOpensIt
      MANAGER ${manager} SCREEN ${screen} TIMEOUT 120 ENV ${run})
  endforeach()
endif()

