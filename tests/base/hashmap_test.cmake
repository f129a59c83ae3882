include(${CMAKE_CURRENT_LIST_DIR}/malloc_fault.cmake)
# The prime table comes from the same step as the prime tests' (primes_test.cmake).
sv_add_malloc_fault_gtest(NEEDS prime_data)
