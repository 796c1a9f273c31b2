# The application's logic without any window toolkit: the device data cache, the stored user data
# items, the expression checker, the device worker, the debug log and user alerts. The windowed
# program and the tests link it.
file(GLOB ORVANE_APPCORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(orvane_appcore STATIC ${ORVANE_APPCORE_SOURCES})
target_include_directories(orvane_appcore PUBLIC ${PROJECT_SOURCE_DIR})
# The worker calls the device link's entry points.
target_link_libraries(orvane_appcore PUBLIC orvane_devicelink orvane_runtime Threads::Threads)
