# The private prefix with the test drives J:, K: and L:, made once for the
# test programs that include this file.
include_guard(GLOBAL)
set(SV_DRIVES_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-drives)
sv_add_wine_prefix(prefix_drives ${SV_DRIVES_PREFIX}
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/prepare-drives-prefix.sh ${SV_DRIVES_PREFIX}
          ${CMAKE_SOURCE_DIR} ${SV_TESTDATA}/drives)
