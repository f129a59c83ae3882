# The progress messages go to a real window, which Wine makes only with an X
# display: the program runs under a virtual X server of its own. Wine's
# desktop process is shared by the whole prefix and takes the display of the
# program that starts it, so no other test runs beside this one.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
add_executable(${test_name} ${src})
target_link_libraries(${test_name} PRIVATE mediacreator gtest_main gtest)
target_include_directories(${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
sv_add_wine_test(${test_name}
  COMMAND ${SV_XVFB_RUN} -a ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${test_name}>)
set_tests_properties(${test_name} PROPERTIES RUN_SERIAL TRUE)
