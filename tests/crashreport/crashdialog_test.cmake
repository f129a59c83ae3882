# The crash dialog needs a display: the tests run under a virtual X server
# of their own, in a prefix of their own whose server starts afresh inside
# that display, and drive a crashing program's dialog from outside. The
# screenshot of the dialog stays in the test data folder and is judged on
# the host: a picture, not an empty screen.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
find_program(SV_IMPORT import REQUIRED)
add_executable(crashdialog_victim ${CMAKE_CURRENT_SOURCE_DIR}/crashdialog_victim.cpp)
target_link_libraries(crashdialog_victim PRIVATE crashreport misclib platform base)
target_include_directories(crashdialog_victim PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(crashdialog_victim PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
sv_add_test_program(${test_name} SOURCES ${src} LIBS crashreport misclib platform base)
set_target_properties(${test_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(${test_name} crashdialog_victim)
set(crashdialog_prefix ${CMAKE_BINARY_DIR}/wineprefix-crashdialog)
sv_add_wine_prefix(prefix_crashdialog ${crashdialog_prefix}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-test-prefix.sh ${crashdialog_prefix})
sv_add_wine_test(${test_name} PREFIX prefix_crashdialog
  COMMAND ${SV_XVFB_RUN} -a -s "-screen 0 1024x768x24"
          sh -c "wineserver -k || true && wineserver -w && exec \"$@\"" _
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${test_name}>
  PROVIDES crashdialog_screenshot)
sv_add_host_step(check_crashdialog_screenshot
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tests/misclib/check-screenshot.py
          ${SV_TESTDATA}/crashdialog/crash-dialog.png
  NEEDS crashdialog_screenshot)
