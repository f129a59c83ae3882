# The prime table comes from the same step as the prime tests' (primes_test.cmake).
sv_add_gtest(${test_name} SOURCES ${src} LIBS base sv_failing_heap
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS} NEEDS prime_data)
