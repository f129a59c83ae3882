# GoogleTest from Debian's sources, cross-built with the program's own flags.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own code is not under test: keep the trap flags out of it.
foreach(t gtest gtest_main)
  target_compile_options(${t} PRIVATE -fno-sanitize=all -w)
endforeach()

# Which Wine runs the test programs (tools/wine-mode.sh): Debian's own with
# its 32-bit half (native), or the WoW64 Wine inside the root of
# tools/wow64-root.sh (wow64), reached through the stand-ins in tools/wow64/.
# Decided on the first configuration (SV_WINE_MODE in the environment chooses
# by hand) and kept, so that a later configuration keeps the prefixes' kind.
if(NOT SV_WINE_MODE)
  execute_process(
    COMMAND bash -c "source \"$1\" && sv_wine_mode" sv ${CMAKE_SOURCE_DIR}/tools/wine-mode.sh
    OUTPUT_VARIABLE _sv_wine_mode OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _sv_wine_mode_status)
  if(NOT _sv_wine_mode_status EQUAL 0)
    message(FATAL_ERROR "tools/wine-mode.sh cannot tell which Wine runs the tests")
  endif()
  set(SV_WINE_MODE ${_sv_wine_mode} CACHE STRING "Wine that runs the tests: native or wow64")
endif()
if(NOT SV_WINE_MODE MATCHES "^(native|wow64)$")
  message(FATAL_ERROR "SV_WINE_MODE must be native or wow64, not '${SV_WINE_MODE}'")
endif()
# What every step that runs Wine gets in its environment. In wow64 mode the
# stand-ins come first on PATH and CTest starts the test programs through
# them: the host may have no wine of its own.
set(SV_WINE_ENV "SV_WINE_MODE=${SV_WINE_MODE}")
if(SV_WINE_MODE STREQUAL "wow64")
  if(DEFINED ENV{SV_WOW64_ROOT})
    set(_sv_wow64_root $ENV{SV_WOW64_ROOT})
  else()
    set(_sv_wow64_root /opt/sv-wow64)
  endif()
  set(SV_WOW64_ROOT ${_sv_wow64_root} CACHE PATH "Root of the WoW64 Wine")
  # tools/test.sh has put the stand-ins on PATH already.
  string(REPLACE ":" ";" _sv_path "$ENV{PATH}")
  list(REMOVE_ITEM _sv_path ${CMAKE_SOURCE_DIR}/tools/wow64)
  list(JOIN _sv_path ":" _sv_path)
  list(APPEND SV_WINE_ENV "SV_WOW64_ROOT=${SV_WOW64_ROOT}"
       "PATH=${CMAKE_SOURCE_DIR}/tools/wow64:${_sv_path}")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wow64/wine)
endif()
message(STATUS "Tests run with Wine in ${SV_WINE_MODE} mode")

# The Wine prefix that every test runs in, a fixture of its own so that any
# selection of tests runs in a fresh build folder. First the Wine itself is
# readied (in wow64 mode: the root made once, the build folder bound into
# it), then the prefix is made once and its server started to stay, with
# Wine's own services, away from the tests' output: a service that a test
# started would inherit that test's output pipe and keep CTest waiting after
# the test ended. A cleanup step stops the server.
set(SV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(SV_WINE_PREFIX_ENV "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
set(SV_TEST_ENV ${SV_WINE_ENV} "WINEPREFIX=${SV_WINEPREFIX}" ${SV_WINE_PREFIX_ENV})
add_test(NAME wine_ready
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-wine.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(wine_ready PROPERTIES ENVIRONMENT "${SV_WINE_ENV}" TIMEOUT 900
  FIXTURES_SETUP wine)
add_test(NAME prepare_wine_prefix
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-test-prefix.sh ${SV_WINEPREFIX})
set_tests_properties(prepare_wine_prefix PROPERTIES ENVIRONMENT "${SV_WINE_ENV}" TIMEOUT 600
  FIXTURES_SETUP wine_prefix FIXTURES_REQUIRED wine)
add_test(NAME stop_wine_prefix COMMAND bash -c "wineserver -k >/dev/null 2>&1 || true")
set_tests_properties(stop_wine_prefix PROPERTIES ENVIRONMENT "${SV_TEST_ENV}"
  FIXTURES_CLEANUP wine_prefix)
set_property(GLOBAL PROPERTY SV_PREFIX_DIR_wine_prefix ${SV_WINEPREFIX})
set_property(GLOBAL PROPERTY SV_PREFIX_FIXTURE_${SV_WINEPREFIX} wine_prefix)
# Where test data generated on the Linux side lands; test programs see it as Z:.
set(SV_TESTDATA ${CMAKE_BINARY_DIR}/testdata)
file(MAKE_DIRECTORY ${SV_TESTDATA})

find_program(SV_PYTHON python3 REQUIRED)

# sv_add_test_program(NAME SOURCES... [LIBS ...] [LINK_OPTIONS ...])
# A GoogleTest program that CTest does not run by itself (its runs are
# registered by the caller).
function(sv_add_test_program name)
  cmake_parse_arguments(SV "" "" "SOURCES;LIBS;LINK_OPTIONS" ${ARGN})
  add_executable(${name} ${SV_SOURCES})
  target_link_libraries(${name} PRIVATE ${SV_LIBS} gtest_main gtest)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    "SV_TESTDATA_DIR=\"Z:${SV_TESTDATA}\"")
  if(SV_LINK_OPTIONS)
    target_link_options(${name} PRIVATE ${SV_LINK_OPTIONS})
  endif()
endfunction()

# sv_add_gtest(NAME SOURCES... [LIBS ...] [ARGS ...] [NEEDS fixture...] [LINK_OPTIONS ...]
#              [PROVIDES fixture])
# One CTest entry per test program; the program runs under Wine. PROVIDES names
# a fixture of files that the program writes for host steps that check them.
function(sv_add_gtest name)
  cmake_parse_arguments(SV "" "PROVIDES" "SOURCES;LIBS;ARGS;NEEDS;LINK_OPTIONS" ${ARGN})
  sv_add_test_program(${name} SOURCES ${SV_SOURCES} LIBS ${SV_LIBS}
                      LINK_OPTIONS ${SV_LINK_OPTIONS})
  sv_add_wine_test(${name} COMMAND ${name} ${SV_ARGS} NEEDS ${SV_NEEDS}
                   PROVIDES ${SV_PROVIDES})
endfunction()

# sv_add_wine_test(NAME COMMAND ... [PREFIX fixture] [ENV var=value...] [NEEDS fixture...]
#                  [PROVIDES fixture])
# A test that runs Wine: a Windows program as COMMAND (CTest starts it through
# Wine), or a command that starts one itself. It runs in the shared prefix, or
# in the private prefix of the fixture PREFIX (sv_add_wine_prefix), and
# requires that prefix's fixture; ENV adds to its environment. Every test
# that runs Wine is made here, so that none runs before its prefix is ready.
function(sv_add_wine_test name)
  cmake_parse_arguments(SV "" "PREFIX;PROVIDES" "COMMAND;ENV;NEEDS" ${ARGN})
  if(NOT SV_PREFIX)
    set(SV_PREFIX wine_prefix)
  endif()
  get_property(dir GLOBAL PROPERTY SV_PREFIX_DIR_${SV_PREFIX})
  if(NOT dir)
    message(FATAL_ERROR "${name}: no Wine prefix fixture ${SV_PREFIX}")
  endif()
  set(env ${SV_WINE_ENV} "WINEPREFIX=${dir}" ${SV_WINE_PREFIX_ENV} ${SV_ENV})
  set(fixtures ${SV_PREFIX} ${SV_NEEDS})
  add_test(NAME ${name} COMMAND ${SV_COMMAND})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" FIXTURES_REQUIRED "${fixtures}"
    TIMEOUT 600)
  if(SV_PROVIDES)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${SV_PROVIDES})
  endif()
endfunction()

# sv_add_wine_prefix(FIXTURE DIR COMMAND ...)
# A private Wine prefix DIR beside the shared one, as the fixture FIXTURE for
# sv_add_wine_test(... PREFIX FIXTURE): the step prepare_FIXTURE runs COMMAND,
# which makes the prefix and leaves its server running with its services
# started (as tools/prepare-test-prefix.sh does), and the cleanup step
# stop_FIXTURE stops that server.
function(sv_add_wine_prefix fixture dir)
  cmake_parse_arguments(SV "" "" "COMMAND" ${ARGN})
  add_test(NAME prepare_${fixture} COMMAND ${SV_COMMAND})
  set_tests_properties(prepare_${fixture} PROPERTIES ENVIRONMENT "${SV_WINE_ENV}"
    TIMEOUT 600 FIXTURES_SETUP ${fixture} FIXTURES_REQUIRED wine)
  add_test(NAME stop_${fixture} COMMAND bash -c "wineserver -k >/dev/null 2>&1 || true")
  set(env ${SV_WINE_ENV} "WINEPREFIX=${dir}")
  set_tests_properties(stop_${fixture} PROPERTIES ENVIRONMENT "${env}"
    FIXTURES_CLEANUP ${fixture})
  set_property(GLOBAL PROPERTY SV_PREFIX_DIR_${fixture} ${dir})
  set_property(GLOBAL PROPERTY SV_PREFIX_FIXTURE_${dir} ${fixture})
endfunction()

# Every test of the calling folder that names a Wine prefix requires that
# prefix's fixture, or is its cleanup step: a test that started Wine before
# its prefix's services had been started away from CTest's pipes could keep
# CTest waiting. Runs at the end of each test folder (sv_add_test_folder).
function(sv_check_wine_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} ENVIRONMENT env)
    if(NOT env MATCHES "(^|;)WINEPREFIX=([^;]*)")
      continue()
    endif()
    set(dir ${CMAKE_MATCH_2})
    get_property(fixture GLOBAL PROPERTY SV_PREFIX_FIXTURE_${dir})
    if(NOT fixture)
      message(FATAL_ERROR "test ${test} runs in ${dir}, which is no Wine prefix fixture "
                          "(sv_add_wine_prefix)")
    endif()
    get_test_property(${test} FIXTURES_REQUIRED required)
    get_test_property(${test} FIXTURES_CLEANUP cleanup)
    if(NOT fixture IN_LIST required AND NOT fixture IN_LIST cleanup)
      message(FATAL_ERROR "test ${test} runs in ${dir} without requiring its fixture "
                          "${fixture}: register it with sv_add_wine_test")
    endif()
  endforeach()
endfunction()

# sv_add_host_step(NAME COMMAND ... [FIXTURE name] [NEEDS fixture...])
# A step on the Linux side (reference data from Python or ICU, checks with
# Debian's tools) that Wine tests depend on through the named fixture. NEEDS
# makes it run after the tests that provide those fixtures, to check files
# they wrote.
function(sv_add_host_step name)
  cmake_parse_arguments(SV "" "FIXTURE" "COMMAND;NEEDS" ${ARGN})
  add_test(NAME ${name} COMMAND ${SV_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(SV_FIXTURE)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${SV_FIXTURE})
  endif()
  if(SV_NEEDS)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${SV_NEEDS}")
  endif()
endfunction()

# sv_add_test_folder(PREFIX LIBS...)
# Each NAME_test.cpp in the calling folder is one test program PREFIX_NAME_test.
# A NAME_test.cmake beside it, when present, registers the program itself
# (reference data, arguments, options) with ${src} and ${test_name} set;
# otherwise it is registered plainly against the given libraries.
macro(sv_add_test_folder prefix)
  cmake_language(DEFER CALL sv_check_wine_tests)
  file(GLOB _sv_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${_sv_test_sources})
    get_filename_component(_sv_stem ${src} NAME_WE)
    set(test_name ${prefix}_${_sv_stem})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_sv_stem}.cmake)
      include(${CMAKE_CURRENT_SOURCE_DIR}/${_sv_stem}.cmake)
    else()
      sv_add_gtest(${test_name} SOURCES ${src} LIBS ${ARGN})
    endif()
  endforeach()
endmacro()
