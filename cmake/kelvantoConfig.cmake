# kelvanto's CMake package, as a release archive holds it: kelvanto_add_launcher
# with the packer in the archive's bin/ and the launcher stubs beside it. A
# calling project needs no language and no compiler for it.
get_filename_component(_kelvanto_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_HOST_WIN32)
  set(_kelvanto_pack "${_kelvanto_prefix}/bin/kelvanto-pack.exe")
else()
  set(_kelvanto_pack "${_kelvanto_prefix}/bin/kelvanto-pack")
endif()
# Each archive holds the packer for the system it is for: found out now, not as
# a failed command at build time.
set(_kelvanto_linux "kelvanto-${kelvanto_VERSION}-linux-x86_64.tar.gz")
set(_kelvanto_windows "kelvanto-${kelvanto_VERSION}-windows-x86_64.zip")
if(CMAKE_HOST_WIN32)
  set(_kelvanto_archive "${_kelvanto_windows}")
else()
  set(_kelvanto_archive "${_kelvanto_linux}")
endif()
if(NOT KELVANTO_PACK_EXECUTABLE)
  if(NOT EXISTS "${_kelvanto_pack}")
    file(GLOB _kelvanto_found LIST_DIRECTORIES false RELATIVE "${_kelvanto_prefix}" "${_kelvanto_prefix}/bin/kelvanto-pack*")
    message(FATAL_ERROR "kelvanto: this package at ${_kelvanto_prefix} holds no packer for this "
            "${CMAKE_HOST_SYSTEM_NAME} machine (it has ${_kelvanto_found}); use ${_kelvanto_archive}")
  endif()
  execute_process(COMMAND "${_kelvanto_pack}" --version RESULT_VARIABLE _kelvanto_ran OUTPUT_QUIET ERROR_QUIET)
  if(NOT _kelvanto_ran EQUAL 0)
    message(FATAL_ERROR "kelvanto: the package's packer ${_kelvanto_pack} does not run on this "
            "${CMAKE_HOST_SYSTEM_PROCESSOR} ${CMAKE_HOST_SYSTEM_NAME} machine (${_kelvanto_ran}); the packers of "
            "${_kelvanto_linux} and ${_kelvanto_windows} run on x86_64 Linux and Windows")
  endif()
  set(KELVANTO_PACK_EXECUTABLE "${_kelvanto_pack}" CACHE FILEPATH "kelvanto-pack of the kelvanto package" FORCE)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/KelvantoLauncher.cmake")
