# The windowed program: the wx code as the static library orvane_gui, and the thin orvane-config
# main over it. orvane_gui links no core library of its own, so the program can take the core built
# against the shipped device library while the GUI tests take the one with the static device link
# (and a fake pass-thru behind it).
find_package(wxWidgets REQUIRED COMPONENTS core base html adv aui)

file(GLOB ORVANE_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(orvane_gui STATIC ${ORVANE_GUI_SOURCES})
target_include_directories(orvane_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(orvane_gui SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(orvane_gui PUBLIC ${wxWidgets_DEFINITIONS}
  PRIVATE ORVANE_BUILD_NUMBER=${PROJECT_VERSION_PATCH})
target_compile_options(orvane_gui PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(orvane_gui PUBLIC orvane_graphics orvane_images orvane_runtime ${wxWidgets_LIBRARIES})
# GObject to answer a native GTK message box that wx cannot end (page_dialogs.cpp); GTK's key
# snooper, a GDK filter and Xlib for one action per gesture (gesture_guard.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVANE_GOBJECT REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(ORVANE_GUI_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(orvane_gui PRIVATE PkgConfig::ORVANE_GOBJECT PkgConfig::ORVANE_GUI_X11)

# The core once more, calling the device link through libvkrj2534.so (the library the install
# ships) instead of a second static copy of it.
add_library(orvane_appcore_shared STATIC ${ORVANE_APPCORE_SOURCES})
target_include_directories(orvane_appcore_shared PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_appcore_shared PUBLIC vkrj2534 orvane_runtime Threads::Threads)

add_executable(orvane-config ${CMAKE_CURRENT_LIST_DIR}/../main.cpp)
target_link_libraries(orvane-config PRIVATE orvane_gui orvane_appcore_shared)
# The installed program finds the installed device library next to it.
set_target_properties(orvane-config PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS orvane-config RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
