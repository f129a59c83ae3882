# The Wine program writes the settings archive, cpio, FAT and ISO images and
# settings kernel parameters into ${SV_TESTDATA}/zmconfig; gzip, cpio, bsdtar,
# fsck.fat, mtools, xorriso, isoinfo and Python's zlib judge them afterwards.
sv_add_gtest(${test_name} SOURCES ${src} LIBS mediacreator sv_testsupport
  PROVIDES memory_images)
sv_add_host_step(check_memory_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-memory-images.py ${SV_TESTDATA}/zmconfig
  NEEDS memory_images)
