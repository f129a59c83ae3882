sv_add_host_step(gen_component_keys
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-component-key-reference.py
          ${SV_TESTDATA}/component_keys.txt
  FIXTURE component_keys)
sv_add_gtest(${test_name} SOURCES ${src} LIBS mediacreator sv_testsupport sv_payload_resources
  NEEDS component_keys)
get_target_property(payload_dir sv_payload_resources SV_PAYLOAD_DIR)
target_compile_definitions(${test_name} PRIVATE
  "SV_PAYLOAD32_PATH=\"Z:${payload_dir}/zfstui\"" "SV_PAYLOAD64_PATH=\"Z:${payload_dir}/zfstui64\"")
