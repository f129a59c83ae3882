# The report writer's unit tests write hex dumps that a host-side reader
# renders again with Python's formatting.
sv_add_gtest(${test_name} SOURCES ${src} LIBS crashreport misclib platform base
  PROVIDES crashreport_hexdumps)
sv_add_host_step(check_crashreport_hexdumps
  COMMAND ${SV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check_hexdump_rows.py
          ${SV_TESTDATA}/crashreport_hexdump.txt
  NEEDS crashreport_hexdumps)

# A program that crashes on purpose; its filter writes the report, which a
# host-side reader checks against what the program said about itself.
add_executable(crashreport_victim ${CMAKE_CURRENT_SOURCE_DIR}/crashreport_victim.cpp)
target_link_libraries(crashreport_victim PRIVATE crashreport misclib platform base user32)
target_include_directories(crashreport_victim PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(${test_name} crashreport_victim)
foreach(mode access illegal divide float overflow)
  sv_add_wine_test(crashreport_victim_${mode}
    COMMAND ${SV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check_crash_report.py
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:crashreport_victim>
            ${SV_TESTDATA}/crashreport_victim_${mode} ${mode})
endforeach()
