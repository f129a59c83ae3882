# Whichever thread asks for COM first builds the process-wide set-up, so the
# case of a first caller in the multithreaded apartment runs alone in a
# process of its own; the other cases run together.
sv_add_gtest(${test_name} SOURCES ${src} LIBS platform base
  ARGS --gtest_filter=-ComFirstCallerMta.*)
sv_add_wine_test(${test_name}_mta_first COMMAND ${test_name}
  --gtest_filter=ComFirstCallerMta.*)
