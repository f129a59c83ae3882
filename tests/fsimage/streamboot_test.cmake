# The Wine program streams bootable images with Debian's loaders into
# ${SV_TESTDATA}/streamboot.
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport
  NEEDS boot_loaders PROVIDES streamboot_images)
