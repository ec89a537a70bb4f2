# kelvanto's CMake package, as a release archive holds it: kelvanto_add_launcher
# with the packer in the archive's bin/ and the launcher stubs beside it. A
# calling project needs no language and no compiler for it.
get_filename_component(_kelvanto_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_HOST_WIN32)
  set(_kelvanto_pack "${_kelvanto_prefix}/bin/kelvanto-pack.exe")
else()
  set(_kelvanto_pack "${_kelvanto_prefix}/bin/kelvanto-pack")
endif()
if(NOT KELVANTO_PACK_EXECUTABLE)
  set(KELVANTO_PACK_EXECUTABLE "${_kelvanto_pack}" CACHE FILEPATH "kelvanto-pack of the kelvanto package" FORCE)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/KelvantoLauncher.cmake")
