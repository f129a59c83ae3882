# A host step imports registry values with `wine reg import` for the test to
# load, the test saves values of its own, and a second host step reads those
# with `wine reg query` and `wine reg export` and deletes both keys.
set(cfg_registry ${SV_TESTDATA}/cfg-registry)
sv_add_wine_test(prepare_cfg_registry
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/cfg-registry.py prepare ${cfg_registry}
  PROVIDES cfg_registry_import)
sv_add_gtest(${test_name} SOURCES ${src} LIBS platform base NEEDS cfg_registry_import
  PROVIDES cfg_registry_saved)
set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "SV_CFG_REGISTRY=Z:${cfg_registry}")
sv_add_wine_test(check_cfg_registry
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/cfg-registry.py check ${cfg_registry}
  NEEDS cfg_registry_saved)
