# The runner's tests start a console program of their own, built here and
# found by its Windows path.
set(child_program ${test_name}_child)
add_executable(${child_program} ${CMAKE_CURRENT_SOURCE_DIR}/childprocess_child.cpp)
target_link_libraries(${child_program} PRIVATE shell32)
sv_add_gtest(${test_name} SOURCES ${src} LIBS platform base)
add_dependencies(${test_name} ${child_program})
target_compile_definitions(${test_name} PRIVATE
  "SV_CHILD_PROGRAM=\"Z:$<TARGET_FILE:${child_program}>\"")
# A runner that deadlocks on the large transfers hangs: fail it well before
# the suite's own limit.
set_tests_properties(${test_name} PROPERTIES TIMEOUT 300)
