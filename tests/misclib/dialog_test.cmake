# Dialogs need a display: the program runs under a virtual X server of its
# own, in a prefix of its own whose server starts afresh inside that
# display (a prefix's desktop keeps the display of the process that made the
# prefix's first window, and other tests make windows without one). The
# screenshot of the modal dialog stays in the test data folder and is judged
# on the host: a picture, not an empty screen.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
find_program(SV_IMPORT import REQUIRED)
sv_add_test_program(${test_name} SOURCES ${src} LIBS misclib base)
set(dialogs_prefix ${CMAKE_BINARY_DIR}/wineprefix-dialogs)
sv_add_wine_prefix(prefix_dialogs ${dialogs_prefix}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-test-prefix.sh ${dialogs_prefix})
sv_add_wine_test(${test_name} PREFIX prefix_dialogs
  COMMAND ${SV_XVFB_RUN} -a -s "-screen 0 1024x768x24"
          sh -c "wineserver -k || true && wineserver -w && exec \"$@\"" _
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${test_name}>
  PROVIDES dialog_screenshot)
sv_add_host_step(check_dialog_screenshot
  COMMAND ${SV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/check-screenshot.py
          ${SV_TESTDATA}/misclib/dialog-in-memory.png
  NEEDS dialog_screenshot)
