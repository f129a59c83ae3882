# The progress messages go to a real window, which Wine makes only with an X
# display: the program runs under a virtual X server of its own.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
add_executable(${test_name} ${src})
target_link_libraries(${test_name} PRIVATE mediacreator gtest_main gtest)
target_include_directories(${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_test(NAME ${test_name}
  COMMAND ${SV_XVFB_RUN} -a ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${test_name}>)
set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${SV_TEST_ENV}" TIMEOUT 600)
