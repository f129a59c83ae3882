include(${CMAKE_CURRENT_LIST_DIR}/malloc_fault.cmake)
sv_add_malloc_fault_gtest()
