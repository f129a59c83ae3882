# The Wine program streams images of every kind into ${SV_TESTDATA}/stream;
# the peer checkers of the builders judge them: cpio and bsdtar, fsck.fat and
# mtools, xorriso, isovfy and 7z.
set(stream_zone Europe/Berlin)
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport PROVIDES stream_images)
set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "TZ=${stream_zone}")
sv_add_host_step(check_stream_cpio
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-cpio-images.py ${SV_TESTDATA}/stream/cpio
          stream
  NEEDS stream_images)
sv_add_host_step(check_stream_fat
  COMMAND env TZ=${stream_zone} LANG=C.UTF-8 LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1
          ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-fat-images.py ${SV_TESTDATA}/stream/fat
  NEEDS stream_images)
sv_add_host_step(check_stream_fat_backup
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-fat-backup-sector.py
          ${SV_TESTDATA}/stream/fat/streamfat32.img
  NEEDS stream_images)
sv_add_host_step(check_stream_iso
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-iso-images.py ${SV_TESTDATA}/stream/iso
  NEEDS stream_images)
