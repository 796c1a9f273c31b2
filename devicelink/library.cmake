# libvkrj2534.so: the whole device link behind the VKRJ2534_* entry points, which are its only
# exported symbols (version script). Installed with its public header and a pkg-config file.
if(TARGET orvane_devicelink)
  add_library(vkrj2534 SHARED ${CMAKE_CURRENT_LIST_DIR}/vkrj2534_exports.cpp)
  target_link_libraries(vkrj2534 PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvane_devicelink>")
  set(ORVANE_VKRJ2534_MAP ${CMAKE_CURRENT_LIST_DIR}/vkrj2534.map)
  target_link_options(vkrj2534 PRIVATE "LINKER:--version-script=${ORVANE_VKRJ2534_MAP}")
  if(NOT ORVANE_FUZZ)
    # Sanitizer and fuzzer runtimes of clang resolve only at load time; everything else must
    # resolve when the library is linked.
    target_link_options(vkrj2534 PRIVATE "LINKER:--no-undefined")
  endif()
  set_target_properties(vkrj2534 PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION 1
    LINK_DEPENDS ${ORVANE_VKRJ2534_MAP})

  include(GNUInstallDirs)
  install(TARGETS vkrj2534 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/vkrj2534.h ${CMAKE_CURRENT_LIST_DIR}/vkrj2534_types.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vkrj2534)
  # The prefix is found from the file's own place, so the file is right wherever the tree is installed.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH ORVANE_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
    string(REGEX REPLACE "/$" "" ORVANE_PC_UP "${ORVANE_PC_UP}")
    set(ORVANE_PC_PREFIX "\${pcfiledir}/${ORVANE_PC_UP}")
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/vkrj2534.pc @ONLY CONTENT [=[
prefix=@ORVANE_PC_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: vkrj2534
Description: Pass-thru library of the Orvane display controller
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lvkrj2534
Cflags: -I${includedir}/vkrj2534
]=])
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vkrj2534.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
