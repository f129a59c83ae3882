# Linked with the failing heap, so that failed copies and conversions run.
sv_add_gtest(${test_name} SOURCES ${src} LIBS base sv_failing_heap
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS})

# Once more in a prefix whose ANSI code page is 932, where one character may
# take two bytes (prepared by a host step, stopped by a cleanup step). The run
# checks that it got that code page.
set(_sv_cp932_prefix ${CMAKE_BINARY_DIR}/wineprefix-cp932)
set(_sv_cp932_locales ${CMAKE_BINARY_DIR}/locales)
sv_add_wine_prefix(prefix_cp932 ${_sv_cp932_prefix}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-codepage-prefix.sh
          ${_sv_cp932_prefix} ${_sv_cp932_locales} ja_JP.UTF-8)
sv_add_wine_test(${test_name}_cp932 COMMAND ${test_name} PREFIX prefix_cp932
  ENV LOCPATH=${_sv_cp932_locales} LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8
      SV_EXPECT_ANSI_CODE_PAGE=932)
