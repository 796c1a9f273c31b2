# The main window's pages page shown cold and warm against drawing its rows alone (under a private
# Xvfb; prints that it skipped when no X server can be started).
if(TARGET orvane_gui)
  orvane_add_bench(NAME bench_navigation SOURCES bench_navigation.cpp LIBS orvane_gui orvane_appcore)
endif()
