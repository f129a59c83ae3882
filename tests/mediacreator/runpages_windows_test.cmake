# The ready and progress pages in windows of the test program, beside the
# small sample core image, under a virtual X server of its own (the refusals
# are message boxes) in the wizard tests' prefix, one case at a time like
# them. The FAT disk the ready page accepts is made by mkfs.fat.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
find_program(SV_MKFS_FAT mkfs.fat REQUIRED)
sv_add_test_program(${test_name} SOURCES ${src}
  LIBS mediacreator sv_testsupport sv_payload_resources sv_program_resources)
# The pages' progress bar is a common control the test registers itself.
target_link_libraries(${test_name} PRIVATE comctl32)
sv_add_host_step(make_runpages_fat
  COMMAND sh -c "mkdir -p $0 && rm -f $0/runpages-fat.img && $1 -C -n READYFAT $0/runpages-fat.img 1440 >/dev/null"
          ${SV_TESTDATA} ${SV_MKFS_FAT}
  FIXTURE runpages_fat)
sv_add_wine_test(${test_name} PREFIX prefix_wizard
  COMMAND ${SV_XVFB_RUN} -a -s "-screen 0 1024x768x24"
          sh -c "wineserver -k || true && wineserver -w && exec \"$@\"" _
          sh ${CMAKE_SOURCE_DIR}/tools/run-beside-core.sh $<TARGET_FILE:${test_name}>
          ${SV_CORE_IMAGES}/small
  NEEDS core_images_small runpages_fat)
set_tests_properties(${test_name} PROPERTIES RUN_SERIAL TRUE)
