# The application's logic without any window toolkit: the device data cache, the stored user data
# items and the expression checker. The windowed program and the tests link it.
file(GLOB ORVANE_APPCORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(orvane_appcore STATIC ${ORVANE_APPCORE_SOURCES})
target_include_directories(orvane_appcore PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_appcore PUBLIC orvane_runtime Threads::Threads)
