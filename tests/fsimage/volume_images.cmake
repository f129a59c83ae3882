# Volumes made on the Linux side by tools/make-volume-fixtures.py, with what
# ntfsinfo, dumpe2fs, xfs_db, makefs, hmount and xorriso report of them;
# made once for every recognizer test that needs them.
include_guard(GLOBAL)
sv_add_host_step(make_volume_fixtures
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-volume-fixtures.py
          ${SV_TESTDATA}/volumes
  FIXTURE volume_images)
