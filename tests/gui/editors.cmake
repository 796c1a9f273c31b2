# The page text, simple page, alarm and calculation PID editors, also end to end against the
# simulated device on loopback.
orvane_add_gui_test(NAME test_gui_editors
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_editors.cpp
  LIBS orvane_sim
  TIMEOUT 180)

# A lost connection under a window manager on a small screen, as users run it: the page's dialogs,
# nested ones shown for real, leave the screen before its alert.
foreach(run "openbox;openbox;800x600x24" "metacity;metacity;800x600x24")
  list(POP_FRONT run suffix manager screen)
  orvane_add_gui_wm_test(NAME test_gui_editors_${suffix} BINARY test_gui_editors
    FILTER EditorTest.ALostConnection*:EditorTest.APageThatWentAsksNothingMoreUntilItsActionReturns
    MANAGER ${manager} SCREEN ${screen} TIMEOUT 120 ENV ${run})
endforeach()
