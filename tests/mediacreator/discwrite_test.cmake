# The job writing to a disc: the recorder slot of the writer list holds an
# image-file writer, whose image stands for the disc. The prompt for a blank
# disc is a message box, which needs a display: the whole program runs under
# a virtual X server of its own, in a prefix of its own, whose server is
# stopped first so that Wine starts afresh inside the virtual display.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
sv_add_test_program(${test_name} SOURCES ${src}
  LIBS mediacreator sv_testsupport sv_program_resources)
set(disc_prefix ${CMAKE_BINARY_DIR}/wineprefix-discprompts)
sv_add_wine_prefix(prefix_discprompts ${disc_prefix}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-test-prefix.sh ${disc_prefix})
sv_add_wine_test(${test_name} PREFIX prefix_discprompts
  COMMAND ${SV_XVFB_RUN} -a sh -c "wineserver -k || true && wineserver -w && exec wine \"$@\"" _
          $<TARGET_FILE:${test_name}>)
