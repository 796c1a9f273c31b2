# Row image names are percent-encoded with the device link's encoder, which the shared device
# library keeps hidden (only its VKRJ2534_* entry points are exported): the core that calls the
# shared library compiles its own copy. (Fragments are included in name order, after gui.cmake.)
if(TARGET orvane_appcore_shared)
  target_sources(orvane_appcore_shared PRIVATE ${PROJECT_SOURCE_DIR}/devicelink/ports/psocket_urlencode.cpp)
endif()
