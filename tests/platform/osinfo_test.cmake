# Runs in the shared test prefix, and once more in a private prefix for each
# faked Windows release (prepared by a host step, stopped by a cleanup step).
sv_add_gtest(${test_name} SOURCES ${src} LIBS platform base)
foreach(scenario win7 win10 win11 winpe)
  set(prefix ${CMAKE_BINARY_DIR}/wineprefix-${scenario})
  sv_add_wine_prefix(prefix_${scenario} ${prefix}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-version-prefix.sh ${prefix} ${scenario})
  sv_add_wine_test(${test_name}_${scenario} COMMAND ${test_name} PREFIX prefix_${scenario}
    ENV SV_OS_SCENARIO=${scenario})
endforeach()
