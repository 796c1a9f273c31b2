# The graphics library's tests: paths, images and drawing objects, the font cache and installed-font
# lookup, text. The binary runs with an empty fontconfig configuration so that the machine's fonts
# never change a result. Golden images live in tests/graphics/golden (see its README for how to
# regenerate them on purpose).
if(TARGET orvane_graphics)
  orvane_add_test(NAME test_graphics
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/graphics_test_env.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_path.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_image.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_fontcache.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_fontfiles.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_text.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_golden.cpp
    LIBS orvane_graphics
    TIMEOUT 120)
  target_compile_definitions(test_graphics PRIVATE
    ORVANE_GRAPHICS_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden"
    ORVANE_FONT_ROOT="${ORVANE_FONT_ROOT}")
  # ToWxImage is checked without a display: only wx's base and core image classes are used.
  find_package(wxWidgets REQUIRED COMPONENTS core base)
  target_include_directories(test_graphics PRIVATE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(test_graphics PRIVATE ${wxWidgets_DEFINITIONS})
endif()
