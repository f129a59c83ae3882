# The recorder writer against the stand-in recorder, one console program
# that the tests copy beside each other as cdrecord.exe and growisofs.exe.
add_executable(recorder_standin recorder_standin.cpp)
target_link_libraries(recorder_standin PRIVATE shell32)
sv_add_gtest(${test_name} SOURCES ${src} LIBS mediacreator sv_testsupport)
add_dependencies(${test_name} recorder_standin)
target_compile_definitions(${test_name} PRIVATE
  "SV_RECORDER_STANDIN=\"Z:$<TARGET_FILE:recorder_standin>\"")
