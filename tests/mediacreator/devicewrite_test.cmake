# Floppy sets and FAT file systems written to drives that scripted device
# calls back with image files. The prompts for later floppies are message
# boxes, which need a display: those cases run under a virtual X server of
# their own, in a prefix of their own. A prefix's desktop process keeps the
# display of the server that started it, so the run stops the prefix's
# server first and Wine starts afresh inside the virtual display; the case
# that makes a window for the progress messages runs there too. The other
# cases run without a display and make no window: the first window of a
# prefix starts its desktop, which would then serve later windows of that
# prefix without a display. The host side then judges the disks and
# devices they wrote.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
sv_add_test_program(${test_name} SOURCES ${src}
  LIBS mediacreator sv_testsupport sv_program_resources)
set(prompt_cases
  "DeviceWriteTest.ComposedListOverTwoFloppies:DeviceWriteTest.OneByteOverOneDiskAsksForASecond:DeviceWriteTest.CancelAtThePromptLeavesTheSecondDisk:DeviceWriteTest.ProgressAndACancelDuringAFloppy")
set(prompt_prefix ${CMAKE_BINARY_DIR}/wineprefix-prompts)
sv_add_wine_prefix(prefix_prompts ${prompt_prefix}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-test-prefix.sh ${prompt_prefix})
sv_add_wine_test(${test_name}_prompts PREFIX prefix_prompts
  COMMAND ${SV_XVFB_RUN} -a sh -c "wineserver -k || true && wineserver -w && exec wine \"$@\"" _
          $<TARGET_FILE:${test_name}> --gtest_filter=${prompt_cases}
  PROVIDES devicewrite_floppies)
sv_add_wine_test(${test_name}_plain
  COMMAND env -u DISPLAY wine $<TARGET_FILE:${test_name}> --gtest_filter=-${prompt_cases}
  PROVIDES devicewrite_fat)

set(devicewrite_dir ${SV_TESTDATA}/devicewrite)
sv_add_host_step(check_devicewrite_floppies
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-fat-images.py ${devicewrite_dir}
          manifest-floppies.txt
  NEEDS devicewrite_floppies)
sv_add_host_step(check_devicewrite_fat
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-fat-images.py ${devicewrite_dir}
          manifest-fatdevice.txt
  NEEDS devicewrite_fat)
