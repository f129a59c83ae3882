# The Wine program writes the images and source trees; the host step judges
# them with xorriso, osirrox, 7z, isovfy and isoinfo.
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport PROVIDES iso_images)
sv_add_host_step(check_iso_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-iso-images.py ${SV_TESTDATA}/iso
  NEEDS iso_images)
