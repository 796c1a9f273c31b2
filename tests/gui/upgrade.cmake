# The firmware upgrade around the window's close and its questions: what a close asks and when it
# closes, the cancel question while progress keeps coming and the upgrade ends under it, answered by
# real keys through XTest. GTK and XTest to see and answer the native questions as a user does.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVANE_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(ORVANE_XTST REQUIRED IMPORTED_TARGET xtst x11)
orvane_add_gui_test(NAME test_gui_upgrade
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_upgrade.cpp
  LIBS PkgConfig::ORVANE_GTK3 PkgConfig::ORVANE_XTST
  TIMEOUT 240)

# The closes during an upgrade under a window manager on a small screen, as the fault was seen:
# openbox and metacity at 800x600.
foreach(run "openbox;openbox;800x600x24" "metacity;metacity;800x600x24")
  list(POP_FRONT run suffix manager screen)
  orvane_add_gui_wm_test(NAME test_gui_upgrade_${suffix} BINARY test_gui_upgrade
    FILTER UpgradeCloseTest.* MANAGER ${manager} SCREEN ${screen} TIMEOUT 240 ENV ${run})
endforeach()
