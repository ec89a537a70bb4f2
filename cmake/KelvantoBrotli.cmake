# Google's Brotli: kelvanto::brotlidec everywhere, kelvanto::brotlienc for the
# packer, both compiled from Debian's Brotli source.
#
# The decoder is compiled here from Debian's Brotli source (scripts/setup prepares
# it) and linked statically, on Linux as for Windows: the launcher then carries
# the decoder it was tested with, and a statically linked decoder runs a
# first install measurably faster than the shared library (bench/README.md).
# A packaged decoder counts only for Windows: a mingw build found through
# pkg-config. Otherwise, on Linux as for Windows, a missing source tree stops the
# configure step; the system's shared libbrotlidec is never taken instead.
if(TARGET kelvanto::brotlidec)
  return()
endif()

set(KELVANTO_BROTLI_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../build/cache/brotli-src"
    CACHE PATH "Brotli source tree (c/common, c/dec, c/enc) the decoder and the encoder are compiled from")

find_package(PkgConfig QUIET)
# A packaged mingw Brotli is preferred for Windows, when pkg-config is pointed at
# the target's libraries (PKG_CONFIG_LIBDIR, as MSYS2-style setups do); otherwise
# it would report the build machine's.
if(PkgConfig_FOUND AND CMAKE_CROSSCOMPILING AND DEFINED ENV{PKG_CONFIG_LIBDIR})
  pkg_check_modules(KELVANTO_PC_TARGET_BROTLIDEC QUIET IMPORTED_TARGET libbrotlidec)
endif()

if(TARGET PkgConfig::KELVANTO_PC_TARGET_BROTLIDEC)
  add_library(kelvanto::brotlidec ALIAS PkgConfig::KELVANTO_PC_TARGET_BROTLIDEC)
elseif(EXISTS "${KELVANTO_BROTLI_SOURCE}/c/dec/decode.c")
  file(GLOB _brotli_sources "${KELVANTO_BROTLI_SOURCE}/c/common/*.c" "${KELVANTO_BROTLI_SOURCE}/c/dec/*.c")
  add_library(kelvanto_brotlidec STATIC ${_brotli_sources})
  target_include_directories(kelvanto_brotlidec PUBLIC "${KELVANTO_BROTLI_SOURCE}/c/include")
  target_compile_options(kelvanto_brotlidec PRIVATE -w)
  if(KELVANTO_SANITIZE)
    # Its word loads are unaligned by design on x86-64; the rest stays checked.
    target_compile_options(kelvanto_brotlidec PRIVATE -fno-sanitize=alignment)
  endif()
  add_library(kelvanto::brotlidec ALIAS kelvanto_brotlidec)
else()
  message(FATAL_ERROR "Brotli source not found in ${KELVANTO_BROTLI_SOURCE}: run scripts/setup")
endif()

# The encoder, for the packer: a packaged mingw build through pkg-config for
# Windows, else compiled here from c/enc of the same source tree as the decoder,
# on Linux as for Windows: both packers write the same streams, and the Linux
# packer links it statically like everything else it ships with.
if(PkgConfig_FOUND AND CMAKE_CROSSCOMPILING AND DEFINED ENV{PKG_CONFIG_LIBDIR})
  pkg_check_modules(KELVANTO_PC_TARGET_BROTLIENC QUIET IMPORTED_TARGET libbrotlienc)
endif()
if(TARGET PkgConfig::KELVANTO_PC_TARGET_BROTLIENC)
  add_library(kelvanto::brotlienc ALIAS PkgConfig::KELVANTO_PC_TARGET_BROTLIENC)
elseif(EXISTS "${KELVANTO_BROTLI_SOURCE}/c/enc/encode.c")
  file(GLOB _brotli_enc_sources "${KELVANTO_BROTLI_SOURCE}/c/enc/*.c")
  add_library(kelvanto_brotlienc STATIC ${_brotli_enc_sources})
  target_include_directories(kelvanto_brotlienc PUBLIC "${KELVANTO_BROTLI_SOURCE}/c/include")
  target_compile_options(kelvanto_brotlienc PRIVATE -w)
  if(KELVANTO_SANITIZE)
    target_compile_options(kelvanto_brotlienc PRIVATE -fno-sanitize=alignment)
  endif()
  # The decoder compiled here already carries c/common; beside a packaged
  # decoder the encoder brings its own copy.
  if(TARGET kelvanto_brotlidec)
    target_link_libraries(kelvanto_brotlienc PUBLIC kelvanto_brotlidec)
  else()
    file(GLOB _brotli_common_sources "${KELVANTO_BROTLI_SOURCE}/c/common/*.c")
    target_sources(kelvanto_brotlienc PRIVATE ${_brotli_common_sources})
  endif()
  add_library(kelvanto::brotlienc ALIAS kelvanto_brotlienc)
else()
  message(FATAL_ERROR "Brotli's encoder source not found in ${KELVANTO_BROTLI_SOURCE}/c/enc: run scripts/setup")
endif()
