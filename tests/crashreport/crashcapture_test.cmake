# The capture's unit tests, and the crash matrix: a program that installs
# the reporter and fails in one way per run, started by a Windows launcher
# that reads its whole exit code; a host-side reader judges what it left.
add_executable(crashcapture_victim ${CMAKE_CURRENT_SOURCE_DIR}/crashcapture_victim.cpp)
target_link_libraries(crashcapture_victim PRIVATE crashreport misclib platform base)
target_include_directories(crashcapture_victim PRIVATE ${CMAKE_SOURCE_DIR})
add_executable(crashcapture_launcher ${CMAKE_CURRENT_SOURCE_DIR}/crashcapture_launcher.cpp)
sv_add_gtest(${test_name} SOURCES ${src} LIBS crashreport misclib platform base)
add_dependencies(${test_name} crashcapture_victim crashcapture_launcher
                 crashreport_importhook_probe)
foreach(mode read write illegal float abort sigint sigterm sigfpe sigill sigsegv throw alloc
             purecall thread twothreads overflow uninstalled dllfilter kept nodump
             dialogcrash)
  sv_add_wine_test(crashcapture_${mode}
    COMMAND ${SV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check_crash_capture.py
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:crashcapture_launcher>
            $<TARGET_FILE:crashcapture_victim> ${SV_TESTDATA}/crashcapture/${mode} ${mode}
            $<TARGET_FILE:crashreport_importhook_probe>)
endforeach()
