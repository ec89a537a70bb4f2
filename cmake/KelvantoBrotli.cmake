# Google's Brotli: kelvanto::brotlidec everywhere, kelvanto::brotlienc on the build
# machine (the packer). For Windows, a mingw build of Brotli found through
# pkg-config is used first; else Debian's Brotli source is compiled here.
if(TARGET kelvanto::brotlidec)
  return()
endif()

set(KELVANTO_BROTLI_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../build/cache/brotli-src"
    CACHE PATH "Brotli source tree (c/common, c/dec) for builds without a packaged Brotli")

find_package(PkgConfig QUIET)
# Across a cross build, pkg-config would report the build machine's libraries unless
# it was pointed at the target's (PKG_CONFIG_LIBDIR, as MSYS2-style setups do).
if(PkgConfig_FOUND AND (NOT CMAKE_CROSSCOMPILING OR DEFINED ENV{PKG_CONFIG_LIBDIR}))
  pkg_check_modules(KELVANTO_PC_BROTLIDEC QUIET IMPORTED_TARGET libbrotlidec)
  if(NOT CMAKE_CROSSCOMPILING)
    pkg_check_modules(KELVANTO_PC_BROTLIENC QUIET IMPORTED_TARGET libbrotlienc)
  endif()
endif()

if(KELVANTO_PC_BROTLIDEC_FOUND)
  add_library(kelvanto::brotlidec ALIAS PkgConfig::KELVANTO_PC_BROTLIDEC)
elseif(NOT CMAKE_CROSSCOMPILING)
  find_path(KELVANTO_BROTLI_INCLUDE brotli/decode.h REQUIRED)
  find_library(KELVANTO_BROTLIDEC_LIB brotlidec REQUIRED)
  find_library(KELVANTO_BROTLICOMMON_LIB brotlicommon REQUIRED)
  add_library(kelvanto_brotlidec INTERFACE)
  target_include_directories(kelvanto_brotlidec INTERFACE "${KELVANTO_BROTLI_INCLUDE}")
  target_link_libraries(kelvanto_brotlidec INTERFACE "${KELVANTO_BROTLIDEC_LIB}" "${KELVANTO_BROTLICOMMON_LIB}")
  add_library(kelvanto::brotlidec ALIAS kelvanto_brotlidec)
else()
  if(NOT EXISTS "${KELVANTO_BROTLI_SOURCE}/c/dec/decode.c")
    message(FATAL_ERROR "Brotli source not found in ${KELVANTO_BROTLI_SOURCE}: run scripts/setup")
  endif()
  file(GLOB _brotli_sources "${KELVANTO_BROTLI_SOURCE}/c/common/*.c" "${KELVANTO_BROTLI_SOURCE}/c/dec/*.c")
  add_library(kelvanto_brotlidec STATIC ${_brotli_sources})
  target_include_directories(kelvanto_brotlidec PUBLIC "${KELVANTO_BROTLI_SOURCE}/c/include")
  target_compile_options(kelvanto_brotlidec PRIVATE -w)
  add_library(kelvanto::brotlidec ALIAS kelvanto_brotlidec)
endif()

if(NOT CMAKE_CROSSCOMPILING)
  if(KELVANTO_PC_BROTLIENC_FOUND)
    add_library(kelvanto::brotlienc ALIAS PkgConfig::KELVANTO_PC_BROTLIENC)
  else()
    find_library(KELVANTO_BROTLIENC_LIB brotlienc REQUIRED)
    add_library(kelvanto_brotlienc INTERFACE)
    target_link_libraries(kelvanto_brotlienc INTERFACE "${KELVANTO_BROTLIENC_LIB}" kelvanto::brotlidec)
    add_library(kelvanto::brotlienc ALIAS kelvanto_brotlienc)
  endif()
endif()
