# Synthetic loaders from the fake data source; the Debian SYSLINUX loader and
# a `syslinux --install` reference come from the boot-loader fixtures, the
# boot-info table reference from xorriso.
sv_add_host_step(gen_boot_info_reference
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen-boot-info-reference.py
          ${SV_TESTDATA}/bootloaders/isolinux/isolinux.bin ${SV_TESTDATA}/bootinfo
  FIXTURE boot_info_reference NEEDS boot_loaders)
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport
  NEEDS boot_loaders boot_info_reference)
