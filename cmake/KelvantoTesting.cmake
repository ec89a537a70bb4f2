# GoogleTest: Debian's package natively; for the Windows build, Debian's
# GoogleTest sources compiled with the mingw toolchain (tests then run under Wine).
if(CMAKE_CROSSCOMPILING)
  set(KELVANTO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory("${KELVANTO_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  # Test programs run under Wine in one prefix of the build tree's own.
  set(KELVANTO_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${KELVANTO_WINE_PREFIX}")
  # The prefix's server runs from before the first test in it to after the last
  # (cmake/wine-server says why): a fixture every test there requires.
  add_test(NAME wine_server_up COMMAND "${CMAKE_CURRENT_LIST_DIR}/wine-server" up "${KELVANTO_WINE_PREFIX}")
  add_test(NAME wine_server_down COMMAND "${CMAKE_CURRENT_LIST_DIR}/wine-server" down "${KELVANTO_WINE_PREFIX}")
  set_tests_properties(wine_server_up PROPERTIES FIXTURES_SETUP kelvanto_wine_server TIMEOUT 300)
  set_tests_properties(wine_server_down PROPERTIES FIXTURES_CLEANUP kelvanto_wine_server TIMEOUT 60)
  set(KELVANTO_WINE_SERVER_PROPERTIES FIXTURES_REQUIRED kelvanto_wine_server)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# kelvanto_uses_wine_prefix(<test>...): the tests run programs in the build's
# shared Wine prefix, so its server must be up first. Nothing for a native build.
function(kelvanto_uses_wine_prefix)
  if(KELVANTO_WINE_SERVER_PROPERTIES)
    set_tests_properties(${ARGN} PROPERTIES ${KELVANTO_WINE_SERVER_PROPERTIES})
  endif()
endfunction()

# kelvanto_add_unit_tests(<target> [TEST_PREFIX <prefix>] <sources>...): a GoogleTest
# binary, run natively or under Wine; TEST_PREFIX names its tests "<prefix><suite>.<test>".
function(kelvanto_add_unit_tests target)
  cmake_parse_arguments(K "" "TEST_PREFIX" "" ${ARGN})
  add_executable(${target} ${K_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE GTest::gtest_main GTest::gtest)
  # A time limit, so a test that hangs fails instead of stalling the whole run.
  gtest_discover_tests(${target} TEST_PREFIX "${K_TEST_PREFIX}" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 ${KELVANTO_WINE_SERVER_PROPERTIES})
endfunction()
