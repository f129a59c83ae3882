# The image table is judged on the Linux side by fsck.fat and mtools after the
# Wine test wrote it. Both sides use one time zone with daylight saving, so
# that the local directory times round-trip through mtools.
set(fat_zone Europe/Berlin)
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport PROVIDES fat_images)
set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "TZ=${fat_zone}")
sv_add_host_step(check_fat_images
  COMMAND env TZ=${fat_zone} LANG=C.UTF-8 LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1
          ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-fat-images.py ${SV_TESTDATA}/fat
  NEEDS fat_images)
