# The test program writes the archives of its image table; Debian's cpio and
# bsdtar and a newc reader in Python check them afterwards.
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport PROVIDES cpio_images)
sv_add_host_step(check_cpio_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-cpio-images.py ${SV_TESTDATA}/cpio
          empty one_file tree big many
  NEEDS cpio_images)
