# The XML layer's two back-ends: TinyXML (read and write) and pugixml (read only), from Debian.
# Debian's tinyxml.h defines TIXML_USE_STL itself and its pkg-config file adds no flags, so every
# user of the header sees the same class layout as the library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
find_package(pugixml REQUIRED)
target_link_libraries(orvane_runtime PUBLIC PkgConfig::TINYXML pugixml::pugixml)
