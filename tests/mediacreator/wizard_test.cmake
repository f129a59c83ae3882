# The wizard walked under a virtual X server, beside the small sample core
# image. Every case runs under an xvfb-run of its own, one at a time, in a
# prefix of their own whose server is stopped first, so that Wine starts
# afresh inside that display (a prefix's desktop keeps the display of the
# process that made its first window). Screenshots of the pages stay in
# the test data folder; the image of the walk is then judged on the host.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
find_program(SV_IMPORT import REQUIRED)
sv_add_test_program(${test_name} SOURCES ${src} LIBS sv_testsupport platform base)
set(wizard_run ${SV_XVFB_RUN} -a -s "-screen 0 1024x768x24"
    sh -c "wineserver -k || true && wineserver -w && exec \"$@\"" _
    sh ${CMAKE_SOURCE_DIR}/tools/run-beside-core.sh $<TARGET_FILE:${test_name}>
    ${SV_CORE_IMAGES}/small)
foreach(case IsoImageWalk BackAndChooseAgainKeepsOptions CancelOnTheProgressPage
             MakeIsoStartsAtTheProgressPage NoticesAndSaveAsCancel)
  sv_add_wine_test(${test_name}_${case} PREFIX prefix_wizard
    COMMAND ${wizard_run} --gtest_filter=WizardTest.${case}
    ENV "SV_PROGRAM=Z:$<TARGET_FILE:svmediacreator>" NEEDS core_images_small)
  set_tests_properties(${test_name}_${case} PROPERTIES RUN_SERIAL TRUE)
endforeach()
set_tests_properties(${test_name}_IsoImageWalk PROPERTIES FIXTURES_SETUP wizard_iso)

# A prefix of its own with a removable disk: R:, a floppy drive of Wine's,
# whose device a build of the program serves from a FAT image made by
# mkfs.fat (Wine cannot size a drive's device).
set(wizard_usb_prefix ${CMAKE_BINARY_DIR}/wineprefix-wizard-usb)
set(wizard_usb_folder ${SV_TESTDATA}/wizard-usb)
sv_add_wine_prefix(prefix_wizard_usb ${wizard_usb_prefix}
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/prepare-wizard-usb-prefix.sh ${wizard_usb_prefix}
          ${CMAKE_SOURCE_DIR} ${wizard_usb_folder})
add_executable(svmediacreator_usb WIN32 ${CMAKE_SOURCE_DIR}/mediacreator/winmain.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/wizard_usb_io.cpp)
target_link_libraries(svmediacreator_usb PRIVATE mediacreator sv_payload_resources
                      sv_program_resources)
# Under the WoW64 root's Wine 10 this build's media page stays empty (its
# list is never filled; not understood yet), so the case runs in native mode.
if(NOT SV_WINE_MODE STREQUAL "wow64")
sv_add_wine_test(${test_name}_RemovableDiskReadyPage PREFIX prefix_wizard_usb
  COMMAND ${wizard_run} --gtest_filter=WizardTest.RemovableDiskReadyPage
  ENV "SV_PROGRAM=Z:$<TARGET_FILE:svmediacreator_usb>"
      "SV_WIZARD_USB_IMAGE=Z:${wizard_usb_folder}/r.img"
  NEEDS core_images_small)
set_tests_properties(${test_name}_RemovableDiskReadyPage PROPERTIES RUN_SERIAL TRUE)
endif()

# The walk's image passes the checks of the program's own images, and the
# options ticked on the troubleshooting page reach the loader's command line.
set(wizard_dir ${SV_TESTDATA}/wizard)
sv_add_host_step(check_wizard_iso
  COMMAND sh -c "rm -rf $0/extras $0/tree && mkdir -p $0/extras && ${SV_PYTHON} $1 program $0/walk.iso $0/extras $0/walk-efi.img && osirrox -indev $0/walk.iso -extract / $0/tree >/dev/null 2>&1 && cfg=$(find $0/tree -name isolinux.cfg) && test -n \"$cfg\" && grep -q loglevel=7 $cfg && grep -q acpi=off $cfg && grep -q zmods_skip=a,b,c, $cfg && ! grep -q noapic $cfg && chmod -R u+w $0/tree && rm -rf $0/tree"
          ${wizard_dir} ${CMAKE_SOURCE_DIR}/tools/check-composed-media.py
  NEEDS wizard_iso)

# Builds of the program that carry a recorder program (resource 131), as a
# product build given SV_RECORDER_FILE does: the payload script compiled
# once more, finding the recorder as cdrecord.exe in a folder of its own
# before the payloads' folder. svmediacreator_recorder carries the stand-in
# recorder; svmediacreator_hanging one that never answers, for the search's
# time limit.
get_target_property(payload_dir sv_payload_resources SV_PAYLOAD_DIR)
add_executable(hanging_recorder ${CMAKE_CURRENT_SOURCE_DIR}/hanging_recorder.cpp)
foreach(variant recorder:recorder_standin hanging:hanging_recorder)
  string(REPLACE ":" ";" variant ${variant})
  list(GET variant 0 kind)
  list(GET variant 1 tool)
  set(tool_dir ${CMAKE_CURRENT_BINARY_DIR}/wizard-${kind})
  add_custom_command(OUTPUT ${tool_dir}/cdrecord.exe
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${tool}> ${tool_dir}/cdrecord.exe
    DEPENDS ${tool}
    VERBATIM)
  # A copy of the script for each build: what a source depends on is a
  # property of the source, so two builds of one script would share it and
  # the first recorder could be compiled in before it was copied there.
  configure_file(${CMAKE_SOURCE_DIR}/resources/payload.rc ${tool_dir}/payload.rc COPYONLY)
  add_library(wizard_${kind}_resources OBJECT ${tool_dir}/payload.rc)
  set_target_properties(wizard_${kind}_resources PROPERTIES COMPILE_OPTIONS "")
  target_include_directories(wizard_${kind}_resources PRIVATE ${tool_dir} ${payload_dir})
  target_compile_definitions(wizard_${kind}_resources PRIVATE SV_WITH_RECORDER)
  set_source_files_properties(${tool_dir}/payload.rc PROPERTIES OBJECT_DEPENDS
    "${tool_dir}/cdrecord.exe;${payload_dir}/zfstui;${payload_dir}/zfstui64")
  add_executable(svmediacreator_${kind} WIN32 ${CMAKE_SOURCE_DIR}/mediacreator/winmain.cpp)
  target_link_libraries(svmediacreator_${kind} PRIVATE mediacreator wizard_${kind}_resources
                        sv_program_resources)
endforeach()
foreach(run recorder:RecorderFoundAndListed recorder:MediaSwitchesOfTheList
            hanging:SearchTimeLimit)
  string(REPLACE ":" ";" run ${run})
  list(GET run 0 kind)
  list(GET run 1 case)
  sv_add_wine_test(${test_name}_${case} PREFIX prefix_wizard
    COMMAND ${wizard_run} --gtest_filter=WizardTest.${case}
    ENV "SV_PROGRAM=Z:$<TARGET_FILE:svmediacreator_${kind}>" NEEDS core_images_small)
  set_tests_properties(${test_name}_${case} PROPERTIES RUN_SERIAL TRUE)
endforeach()

# The README's pictures of the pages still show what this run's screenshots
# show. They are pictures of the Wine of native mode (Wine 8): the WoW64
# root's newer Wine draws the pages a little differently, so there the
# pictures are not compared.
set(wizard_cases IsoImageWalk BackAndChooseAgainKeepsOptions CancelOnTheProgressPage
    MakeIsoStartsAtTheProgressPage NoticesAndSaveAsCancel RecorderFoundAndListed
    MediaSwitchesOfTheList SearchTimeLimit RemovableDiskReadyPage)
foreach(case ${wizard_cases})
  if(NOT TEST ${test_name}_${case})
    continue()
  endif()
  get_test_property(${test_name}_${case} FIXTURES_SETUP provided)
  if(provided)
    set_tests_properties(${test_name}_${case} PROPERTIES FIXTURES_SETUP "${provided};wizard_pictures")
  else()
    set_tests_properties(${test_name}_${case} PROPERTIES FIXTURES_SETUP wizard_pictures)
  endif()
endforeach()
if(NOT SV_WINE_MODE STREQUAL "wow64")
  sv_add_host_step(check_wizard_pictures
    COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/wizard-pictures.py check
            ${CMAKE_SOURCE_DIR}/README.md ${wizard_dir} ${CMAKE_SOURCE_DIR}/docs/wizard
    NEEDS wizard_pictures)
endif()
