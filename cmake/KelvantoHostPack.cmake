# This project's cross build runs a packer for the build machine: its launchers
# and its tests are made with it. KELVANTO_PACK_EXECUTABLE names one (the windows
# preset names the linux preset's). When there is none at that path (a fresh
# clone, no Linux build yet) the configure step builds one itself: this project
# for the build machine, only the packer and the Linux stub beside it, in
# host-pack/ of this build. Run again, that build is only brought up to date.
if(NOT CMAKE_CROSSCOMPILING OR NOT PROJECT_IS_TOP_LEVEL OR EXISTS "${KELVANTO_PACK_EXECUTABLE}")
  return()
endif()

set(_kelvanto_host "${CMAKE_BINARY_DIR}/host-pack")
if(KELVANTO_PACK_EXECUTABLE AND NOT KELVANTO_PACK_EXECUTABLE STREQUAL "${_kelvanto_host}/tools/pack/kelvanto-pack")
  message(STATUS "No kelvanto-pack at ${KELVANTO_PACK_EXECUTABLE}: building one for this machine in ${_kelvanto_host}")
else()
  message(STATUS "Building kelvanto-pack for this machine in ${_kelvanto_host}")
endif()
# The machine's own compilers, not the cross build's.
set(_kelvanto_host_env "${CMAKE_COMMAND}" -E env --unset=CMAKE_TOOLCHAIN_FILE --unset=CC --unset=CXX
    --unset=CFLAGS --unset=CXXFLAGS --unset=LDFLAGS)
# As many jobs as the cores this process may use (nproc reads its affinity).
execute_process(COMMAND nproc OUTPUT_VARIABLE _kelvanto_jobs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _kelvanto_jobs MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT _kelvanto_jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(
  COMMAND ${_kelvanto_host_env} "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" -B "${_kelvanto_host}"
          -G "${CMAKE_GENERATOR}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANTO_BUILD_TESTS=OFF
          "-DKELVANTO_BROTLI_SOURCE=${KELVANTO_BROTLI_SOURCE}"
  RESULT_VARIABLE _kelvanto_configured OUTPUT_QUIET)
if(_kelvanto_configured EQUAL 0)
  execute_process(
    COMMAND ${_kelvanto_host_env} "${CMAKE_COMMAND}" --build "${_kelvanto_host}" -j "${_kelvanto_jobs}"
            --target kelvanto-pack kelvanto-stub
    RESULT_VARIABLE _kelvanto_built OUTPUT_QUIET)
endif()
if(NOT _kelvanto_configured EQUAL 0 OR NOT _kelvanto_built EQUAL 0)
  message(FATAL_ERROR "Could not build kelvanto-pack for this machine in ${_kelvanto_host} (see above). "
          "Build it with:  cmake --preset linux && cmake --build --preset linux  "
          "and configure again, or set KELVANTO_PACK_EXECUTABLE to a kelvanto-pack for this machine.")
endif()
set(KELVANTO_PACK_EXECUTABLE "${_kelvanto_host}/tools/pack/kelvanto-pack" CACHE FILEPATH
    "kelvanto-pack for the build machine (needed when cross building; else the built one is used)" FORCE)
