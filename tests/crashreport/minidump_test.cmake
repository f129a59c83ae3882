# The engine's tests under Wine, beside a program that crashes on purpose
# and whose filter calls the engine (minidump_victim). What they write is
# judged on the host afterwards by check-minidumps.py: the 5-bit cases and
# the dump texts decoded by its own decoder and gunzipped, the victim's kept
# dump and temporary dump read as minidumps (header, stream directory,
# exception stream).
add_executable(minidump_victim ${CMAKE_CURRENT_SOURCE_DIR}/minidump_victim.cpp)
target_link_libraries(minidump_victim PRIVATE crashreport misclib platform base)
# The runtime heap is wrapped, so that a test can show the crash path never
# asks it for memory.
sv_add_test_program(${test_name} SOURCES ${src}
  LIBS crashreport misclib platform base sv_failing_heap
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS})
target_compile_definitions(${test_name} PRIVATE
  "SV_MINIDUMP_VICTIM=\"Z:$<TARGET_FILE:minidump_victim>\"")
add_dependencies(${test_name} minidump_victim)
sv_add_wine_test(${test_name} COMMAND ${test_name} PROVIDES minidump_files)
sv_add_host_step(check_minidumps
  COMMAND ${SV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check-minidumps.py
          ${SV_TESTDATA}/crashreport/minidump
  NEEDS minidump_files)
