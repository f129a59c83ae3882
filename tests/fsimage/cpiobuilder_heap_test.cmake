# Replaces malloc, realloc and free with wrappers that fail on demand.
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport
  LINK_OPTIONS -Wl,--wrap=malloc -Wl,--wrap=realloc -Wl,--wrap=free)
