# Turns one font file into a C++ byte array after checking its SHA-256, so that a change of the
# Debian package that supplies it is noticed at build time.
# cmake -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<name> -DSHA256=<hex> -DPACKAGE=<debian package> -P embed_font.cmake
foreach(var INPUT OUTPUT SYMBOL SHA256 PACKAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_font.cmake: ${var} is not set")
  endif()
endforeach()

if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "Font file ${INPUT} is missing: install the Debian package ${PACKAGE} (scripts/setup.sh)")
endif()
file(SHA256 "${INPUT}" actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "Font file ${INPUT} (package ${PACKAGE}) has SHA-256 ${actual}, expected ${SHA256}. "
    "The package changed: check the new font and its licence, then update the checksum in graphics/graphics.cmake.")
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# 24 bytes per line keeps the generated source readable for the compiler's diagnostics.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} (Debian package ${PACKAGE}); do not edit.\n"
  "#include <cstdint>\n"
  "extern const unsigned char PGEmbeddedFontData_${SYMBOL}[];\n"
  "extern const uint32_t PGEmbeddedFontSize_${SYMBOL};\n"
  "const unsigned char PGEmbeddedFontData_${SYMBOL}[] = {\n${bytes}\n};\n"
  "const uint32_t PGEmbeddedFontSize_${SYMBOL} = ${size}u;\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
