# Synthetic loaders from the fake data source; the Debian SYSLINUX loader and
# a `syslinux --install` reference come from the boot-loader fixtures.
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport NEEDS boot_loaders)
