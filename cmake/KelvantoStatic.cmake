# kelvanto_link_shipped(TARGET): a program that ships (the launcher stubs, the
# packer) writes its link map beside itself, TARGET_FILE.map: what went into it,
# which tests/release holds THIRD-PARTY-NOTICES to.
#
# On Linux it carries everything it links, the C library included, as a static
# PIE: it then starts on any x86-64 Linux whatever its glibc version, with no
# /lib at all, and keeps its address-space randomization. What it calls of glibc
# stays clear of what a static glibc cannot do by itself (NSS lookups, dlopen,
# locale and iconv data): tests/release checks the binaries for those symbols.
#
# Under a sanitizer the C++ runtime and the C library stay shared: the sanitizer's
# runtime intercepts their calls, which copies inside the executable would take
# before it. KELVANTO_STATIC=OFF keeps the C library shared too (the reference
# the benchmarks compare the static stub with); the C++ runtime, Brotli and MD5
# are inside either way.
option(KELVANTO_STATIC "Link the Linux launcher stubs and packer statically (static PIE)" ON)

#
# kelvanto_link_shipped(TARGET SHARED_C_LIBRARY) keeps the C library shared for
# that one program whatever KELVANTO_STATIC says: the stub valgrind runs, which
# cannot follow a static program's allocations.
function(kelvanto_link_shipped target)
  target_link_options(${target} PRIVATE "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  if(WIN32 OR KELVANTO_SANITIZED)
    return()
  endif()
  if(KELVANTO_STATIC AND NOT "SHARED_C_LIBRARY" IN_LIST ARGN)
    # Sections nothing calls are dropped: most of what the static C library brings.
    target_link_options(${target} PRIVATE -static-pie -Wl,--gc-sections)
    set_target_properties(${target} PROPERTIES KELVANTO_STATIC_PIE ON)
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
