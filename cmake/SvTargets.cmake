# sv_add_subsystem(NAME SOURCES... [LINKS libs...])
# A subsystem without sources yet is an interface library, so later folders can
# already name it.
function(sv_add_subsystem name)
  cmake_parse_arguments(SV "" "" "SOURCES;LINKS" ${ARGN})
  if(SV_SOURCES)
    add_library(${name} STATIC ${SV_SOURCES})
    target_link_libraries(${name} PUBLIC ${SV_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${SV_LINKS})
  endif()
endfunction()
