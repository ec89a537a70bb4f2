# A library's source lists, made from its folder's layout rather than kept by hand:
# the shared code in DIR, the platform code in DIR/posix or DIR/win32 (the one of
# the system built for), each platform file named by its concern, the same name on
# both sides.

if(WIN32)
  set(KELVANTO_PLATFORM_FOLDER win32)
  set(KELVANTO_OTHER_PLATFORM_FOLDER posix)
else()
  set(KELVANTO_PLATFORM_FOLDER posix)
  set(KELVANTO_OTHER_PLATFORM_FOLDER win32)
endif()

# kelvanto_sources(VAR DIR [EXCLUDE FILE...]): DIR/*.cpp and DIR/<platform>/*.cpp,
# without tests (*_test.cpp) and without the FILEs named (relative to DIR).
function(kelvanto_sources var dir)
  cmake_parse_arguments(K "" "" "EXCLUDE" ${ARGN})
  file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/${KELVANTO_PLATFORM_FOLDER}/*.cpp")
  list(FILTER found EXCLUDE REGEX "_test\\.cpp$")
  foreach(name IN LISTS K_EXCLUDE)
    list(REMOVE_ITEM found "${dir}/${name}")
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# kelvanto_test_sources(VAR DIR): the tests in DIR and its folders (*_test.cpp),
# less the other platform's (a one-platform test is <platform>/<name>_test.cpp).
function(kelvanto_test_sources var dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  list(FILTER found EXCLUDE REGEX "/${KELVANTO_OTHER_PLATFORM_FOLDER}/[^/]*$")
  set(${var} ${found} PARENT_SCOPE)
endfunction()
