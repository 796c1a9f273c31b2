# A page change repaints the window, read back from its pixels: bare, and under metacity at a scale
# factor of 2 on 1920x1080, where the editor's page scrolls. The first opening of an editor is read
# from the screen as well, under metacity (a compositing manager) at scale 2, one process per
# opening: only the first opening in a process is at risk.
if(TARGET orvane_sim)
  orvane_add_gui_test(NAME test_gui_repaint
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_repaint.cpp
    LIBS orvane_sim PkgConfig::ORVANE_GTK PkgConfig::ORVANE_X11
    TIMEOUT 300)
  orvane_add_gui_wm_test(NAME test_gui_repaint_metacity_scale2 BINARY test_gui_repaint
    FILTER RepaintTest.APageChangeRepaintsTheNewPage
    MANAGER metacity SCREEN 1920x1080x24 TIMEOUT 300 ENV GDK_SCALE=2)
  # The current row's look with and without the keyboard focus in the dark and high contrast themes
  # (the unfocused frame stands out 3:1 in each), and under openbox and metacity at 800x600, where
  # another window takes the keys through the manager. The run-time theme change needs the theme
  # unpinned by GTK_THEME.
  set(row_look RowLookTest.TheCurrentRowShowsWhetherTheListHasTheFocus)
  foreach(theme "dark;Adwaita:dark" "high_contrast;HighContrast" "high_contrast_inverse;HighContrastInverse")
    list(POP_FRONT theme suffix gtk_theme)
    add_test(NAME test_gui_repaint_row_look_${suffix} COMMAND test_gui_repaint --gtest_filter=${row_look})
    set_tests_properties(test_gui_repaint_row_look_${suffix} PROPERTIES TIMEOUT 120 LABELS gui
      ENVIRONMENT "GTK_THEME=${gtk_theme};LSAN_OPTIONS=suppressions=${ORVANE_GUI_LSAN_SUPPRESSIONS}:print_suppressions=0"
      FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
  endforeach()
  # The window's own colour follows a theme change too.
  foreach(manager openbox metacity)
    orvane_add_gui_wm_test(NAME test_gui_repaint_row_look_${manager} BINARY test_gui_repaint
      FILTER RowLookTest.*:RepaintTest.TheWindowFollowsAThemeChangeAtRunTime
      MANAGER ${manager} SCREEN 800x600x24 TIMEOUT 120)
  endforeach()
  foreach(editor CalcPidEditor TextEditor)
    orvane_add_gui_wm_test(NAME test_gui_repaint_screen_${editor}_metacity_scale2 BINARY test_gui_repaint
      FILTER RepaintTest.TheScreenShowsTheFirst${editor}
      MANAGER metacity SCREEN 1920x1080x24 TIMEOUT 120 ENV GDK_SCALE=2)
  endforeach()
endif()
