# GoogleTest from Debian's sources, cross-built with the program's own flags.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own code is not under test: keep the trap flags out of it.
foreach(t gtest gtest_main)
  target_compile_options(${t} PRIVATE -fno-sanitize=all -w)
endforeach()

# The Wine prefix that every test runs in (tools/test.sh prepares it).
set(SV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(SV_TEST_ENV "WINEPREFIX=${SV_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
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
  add_test(NAME ${name} COMMAND ${name} ${SV_ARGS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${SV_TEST_ENV}" TIMEOUT 600)
  if(SV_NEEDS)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${SV_NEEDS}")
  endif()
  if(SV_PROVIDES)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${SV_PROVIDES})
  endif()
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
