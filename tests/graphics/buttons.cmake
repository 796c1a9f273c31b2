# Button images and hatch patterns. Like the other graphics tests the binary runs with an empty
# fontconfig configuration (graphics_test_env.cpp), so only the embedded fonts reach the renders.
# Golden images: tests/graphics/golden/button_*.png, compared within a small tolerance; rewrite them
# only on purpose, after looking at the new renders:
#   ORVANE_UPDATE_GOLDEN=1 build/tests/graphics/test_buttons --gtest_filter='ButtonGoldenTest.*'
if(TARGET orvane_graphics)
  orvane_add_test(NAME test_buttons
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/graphics_test_env.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_hatch.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_hatch_pattern.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test_buttons.cpp
    LIBS orvane_graphics
    TIMEOUT 120)
  target_compile_definitions(test_buttons PRIVATE
    ORVANE_GRAPHICS_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden"
    ORVANE_FONT_ROOT="${ORVANE_FONT_ROOT}")
endif()
