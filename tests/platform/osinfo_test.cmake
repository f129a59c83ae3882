# Runs in the shared test prefix, and once more in a private prefix for each
# faked Windows release (prepared by a host step, stopped by a cleanup step).
sv_add_gtest(${test_name} SOURCES ${src} LIBS platform base)
foreach(scenario win7 win10 win11 winpe)
  set(prefix ${CMAKE_BINARY_DIR}/wineprefix-${scenario})
  sv_add_host_step(prepare_prefix_${scenario}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-version-prefix.sh ${prefix} ${scenario}
    FIXTURE prefix_${scenario})
  add_test(NAME stop_prefix_${scenario}
    COMMAND bash -c "WINEPREFIX='${prefix}' wineserver -k >/dev/null 2>&1 || true")
  set_tests_properties(stop_prefix_${scenario} PROPERTIES FIXTURES_CLEANUP prefix_${scenario})
  add_test(NAME ${test_name}_${scenario} COMMAND ${test_name})
  set_tests_properties(${test_name}_${scenario} PROPERTIES
    ENVIRONMENT "WINEPREFIX=${prefix};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;SV_OS_SCENARIO=${scenario}"
    FIXTURES_REQUIRED prefix_${scenario}
    TIMEOUT 600)
endforeach()
