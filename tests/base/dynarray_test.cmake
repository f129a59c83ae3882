# The test replaces malloc, realloc and free with wrappers that can fail on
# demand, so that every failure path of the arrays and buffers runs.
sv_add_gtest(${test_name} SOURCES ${src} LIBS base
  LINK_OPTIONS -Wl,--wrap=malloc -Wl,--wrap=realloc -Wl,--wrap=free)
