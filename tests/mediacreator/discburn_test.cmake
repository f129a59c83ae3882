# The job burning discs in the stand-in recorder. A blank disc needs no
# window: burned beside the full sample without a display, and the burned
# image judged and booted by the host side. A written disc is asked for
# again in a message box, which needs a display: beside the small sample,
# under a virtual X server of its own, in a prefix of its own whose server
# starts afresh inside that display.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
sv_add_test_program(${test_name} SOURCES ${src}
  LIBS mediacreator sv_testsupport sv_payload_resources sv_program_resources)
add_dependencies(${test_name} recorder_standin)
target_compile_definitions(${test_name} PRIVATE
  "SV_RECORDER_STANDIN=\"Z:$<TARGET_FILE:recorder_standin>\"")
set(run_beside sh ${CMAKE_SOURCE_DIR}/tools/run-beside-core.sh $<TARGET_FILE:${test_name}>)
sv_add_wine_test(${test_name}_blank
  COMMAND env -u DISPLAY ${run_beside} ${SV_CORE_IMAGES}/full
          --gtest_filter=DiscBurnTest.BlankCdIsBurnedThenEjected
  NEEDS core_images PROVIDES disc_iso)
set(burn_prefix ${CMAKE_BINARY_DIR}/wineprefix-discburn)
sv_add_wine_prefix(prefix_discburn ${burn_prefix}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-test-prefix.sh ${burn_prefix})
sv_add_wine_test(${test_name}_written PREFIX prefix_discburn
  COMMAND ${SV_XVFB_RUN} -a sh -c "wineserver -k || true && wineserver -w && exec \"$@\"" _
          ${run_beside} ${SV_CORE_IMAGES}/small
          --gtest_filter=DiscBurnTest.WrittenDiscIsEjectedAndABlankOneAskedFor
  NEEDS core_images_small)

# What the recorder was given to burn, judged as the program's ISO images
# are, and booted: BIOS with a 32-bit and a 64-bit processor.
set(disc_dir ${SV_TESTDATA}/discburn)
sv_add_host_step(check_disc_iso
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-composed-media.py program
          ${disc_dir}/disc.iso ${disc_dir}/extras ${disc_dir}/disc-efi.img
  NEEDS disc_iso)
sv_add_bios_iso_boots(boot_disc_iso ${disc_dir}/disc.iso NEEDS disc_iso)
# A burn of the small image takes seconds; a stalled one fails long before
# the suite's own limit.
set_tests_properties(${test_name}_blank ${test_name}_written PROPERTIES TIMEOUT 240)
# The written-disc run stalled twice in clean runs when it started together
# with the making of the other prefixes, and never alone: it runs alone.
set_tests_properties(${test_name}_written PROPERTIES RUN_SERIAL TRUE)
