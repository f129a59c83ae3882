# Included by the configuration store tests: the reference data that
# tools/gen-cfg-reference.py writes at test time, as the fixture cfg_reference.
if(NOT TEST gen_cfg_reference)
  sv_add_host_step(gen_cfg_reference
    COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-cfg-reference.py ${SV_TESTDATA}/cfg
    FIXTURE cfg_reference)
endif()
