# The import and export dialog: check boxes, the export of what is checked, the import's questions.
orvane_add_gui_test(NAME test_gui_import_export
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_import_export.cpp
  LIBS PkgConfig::ORVANE_GTK
  TIMEOUT 120)
