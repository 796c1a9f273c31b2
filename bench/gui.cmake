# The windowed program against the smallest wx program with one frame: idle CPU share and start-up
# time under Xvfb, printed as ratios.
find_package(wxWidgets REQUIRED COMPONENTS core base)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVANE_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
add_executable(minimal_wx_frame ${CMAKE_CURRENT_LIST_DIR}/minimal_wx_frame.cpp)
target_include_directories(minimal_wx_frame SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(minimal_wx_frame PRIVATE ${wxWidgets_DEFINITIONS})
target_compile_options(minimal_wx_frame PRIVATE ${wxWidgets_CXX_FLAGS})
target_link_libraries(minimal_wx_frame PRIVATE ${wxWidgets_LIBRARIES})

orvane_add_bench(NAME bench_gui SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui.cpp LIBS PkgConfig::ORVANE_BENCH_X11)
target_compile_definitions(bench_gui PRIVATE
  ORVANE_CONFIG_PATH="$<TARGET_FILE:orvane-config>"
  MINIMAL_FRAME_PATH="$<TARGET_FILE:minimal_wx_frame>")
add_dependencies(bench_gui orvane-config minimal_wx_frame)
