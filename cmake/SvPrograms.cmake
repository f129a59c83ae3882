# What every program of the build (the media creator and each test program)
# gets, whichever folder defines it.

# The stand-in for kernel32's GetTickCount64 (cmake/xpcompat/tickcount64.cpp).
# An object library: its object lies on the link line before every archive,
# so the import slot it defines is found before kernel32's import library.
add_library(sv_xpcompat OBJECT ${CMAKE_SOURCE_DIR}/cmake/xpcompat/tickcount64.cpp)

# Puts the names of every target defined in DIR and the folders below it
# into OUT.
function(sv_collect_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    sv_collect_targets(sub_targets ${sub})
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# sv_finish_programs(): called once, after every folder was added. Links
# sv_xpcompat into each executable and writes the list of all programs, one
# path a line, to ${SV_PROGRAM_LIST} for the import check. Two target
# properties make exceptions for the programs that show the check failing:
# SV_IMPORT_FIXTURE leaves a program out of the list, and
# SV_OWN_TICKCOUNT64 leaves sv_xpcompat out, so that a call of
# GetTickCount64 stays an import of kernel32.
set(SV_PROGRAM_LIST ${CMAKE_BINARY_DIR}/programs.txt)
function(sv_finish_programs)
  sv_collect_targets(targets ${CMAKE_SOURCE_DIR})
  set(programs)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(own_tick_count ${target} SV_OWN_TICKCOUNT64)
    if(NOT own_tick_count)
      target_link_libraries(${target} PRIVATE sv_xpcompat)
    endif()
    get_target_property(fixture ${target} SV_IMPORT_FIXTURE)
    if(NOT fixture)
      list(APPEND programs "$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  list(JOIN programs "\n" content)
  file(GENERATE OUTPUT ${SV_PROGRAM_LIST} CONTENT "${content}\n")
endfunction()
