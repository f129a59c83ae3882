# Registers ${test_name} with the malloc/calloc/realloc fault injector linked in.
# Extra arguments go to sv_add_gtest.
macro(sv_add_malloc_fault_gtest)
  sv_add_gtest(${test_name}
    SOURCES ${src} ${CMAKE_CURRENT_LIST_DIR}/malloc_fault.cpp
    LIBS base
    LINK_OPTIONS -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc
    ${ARGN})
endmacro()
