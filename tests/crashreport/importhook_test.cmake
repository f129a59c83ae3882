# A library built here that tries to take the unhandled-exception filter when
# it is loaded; the test loads it after hooking the filter setter.
add_library(crashreport_importhook_probe SHARED
  ${CMAKE_CURRENT_SOURCE_DIR}/importhook_probe.cpp)
set_target_properties(crashreport_importhook_probe PROPERTIES PREFIX "")
target_link_options(crashreport_importhook_probe PRIVATE -static)
sv_add_gtest(${test_name} SOURCES ${src} LIBS crashreport misclib platform base)
add_dependencies(${test_name} crashreport_importhook_probe)
target_compile_definitions(${test_name} PRIVATE
  "SV_PROBE_LIBRARY=\"Z:$<TARGET_FILE:crashreport_importhook_probe>\"")
