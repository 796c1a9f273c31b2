# The PNG encoder's tests run in the graphics test binary (they decode with wx's PNG reader, which
# needs no display).
if(TARGET test_graphics)
  target_sources(test_graphics PRIVATE ${CMAKE_CURRENT_LIST_DIR}/test_png.cpp)
endif()
