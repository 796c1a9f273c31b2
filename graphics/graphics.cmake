# Link libraries of the graphics library (cairo, FreeType, fontconfig; wxWidgets only for the
# toolkit-image conversion) and its built-in fonts, embedded from the Debian font packages.
if(TARGET orvane_graphics)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ORVANE_CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft)
  pkg_check_modules(ORVANE_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  pkg_check_modules(ORVANE_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  target_link_libraries(orvane_graphics PUBLIC
    PkgConfig::ORVANE_CAIRO PkgConfig::ORVANE_FREETYPE PkgConfig::ORVANE_FONTCONFIG)

  # Only pgimage_wx.cpp sees wx headers; everything else in graphics/ is toolkit-free.
  find_package(wxWidgets REQUIRED COMPONENTS core base)
  set(orvane_graphics_wx_source ${CMAKE_CURRENT_LIST_DIR}/pgimage_wx.cpp)
  set_source_files_properties(${orvane_graphics_wx_source} PROPERTIES
    INCLUDE_DIRECTORIES "${wxWidgets_INCLUDE_DIRS}"
    COMPILE_DEFINITIONS "${wxWidgets_DEFINITIONS}")
  target_link_libraries(orvane_graphics PUBLIC ${wxWidgets_LIBRARIES})

  # Built-in fonts: symbol, file, SHA-256, Debian package. The two LCD families use the free DSEG14
  # faces in place of the original LCD faces.
  set(ORVANE_FONT_ROOT "/usr/share/fonts/truetype" CACHE PATH "Where the Debian font packages put their files")
  set(orvane_fonts
    "VeraRoman|ttf-bitstream-vera/Vera.ttf|c4c45690b345435b2cba52ecabe275f05e49b389b39fe68ad03afbb551288d3d|ttf-bitstream-vera"
    "VeraBold|ttf-bitstream-vera/VeraBd.ttf|cc037385e4d55bfde89b13e03091ee93bf40c0c52ddd391ff031ab276f13b8e9|ttf-bitstream-vera"
    "TuffyRegular|tuffy/Tuffy.ttf|b97cd5005278b24aabb69b8b6ead98860955599558f6e8119483b575a5fdce98|fonts-tuffy"
    "TuffyBold|tuffy/Tuffy_Bold.ttf|ead68ba8bef71d5f6411f2a585dca28a15dc7e5b7729fd64b9faff05730ddfde|fonts-tuffy"
    "DSEG14ClassicRegular|dseg/DSEG14Classic-Regular.ttf|b259cfd546bdc6eae1d0f7f48da5a5fd1f2a17edab3a94a987388fd88a6966da|fonts-dseg"
    "DSEG14ModernRegular|dseg/DSEG14Modern-Regular.ttf|ecd547b791f2e3859f387b22cf55b97dd15099d54b4510dec966fcb40fc8f852|fonts-dseg"
    "DSEG14ModernBold|dseg/DSEG14Modern-Bold.ttf|dc3c68a9877ad222cd34987e25cbe0163d6f26a75bbe8bdd5817dfaebf932b51|fonts-dseg")
  set(orvane_embed_script ${PROJECT_SOURCE_DIR}/fonts/embed_font.cmake)
  set(orvane_fonts_out ${PROJECT_BINARY_DIR}/fonts)
  file(MAKE_DIRECTORY ${orvane_fonts_out})
  foreach(font ${orvane_fonts})
    string(REPLACE "|" ";" fields "${font}")
    list(GET fields 0 symbol)
    list(GET fields 1 relative)
    list(GET fields 2 sha256)
    list(GET fields 3 package)
    set(input ${ORVANE_FONT_ROOT}/${relative})
    if(NOT EXISTS ${input})
      message(FATAL_ERROR "Font file ${input} is missing: install the Debian package ${package} (scripts/setup.sh)")
    endif()
    set(output ${orvane_fonts_out}/font_${symbol}.cpp)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
              -DSHA256=${sha256} -DPACKAGE=${package} -P ${orvane_embed_script}
      DEPENDS ${input} ${orvane_embed_script}
      COMMENT "Embedding font ${relative}"
      VERBATIM)
    target_sources(orvane_graphics PRIVATE ${output})
  endforeach()
endif()
