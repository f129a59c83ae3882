sv_add_gtest(${test_name} SOURCES ${src} LIBS mediacreator sv_testsupport
  ARGS --gtest_filter=CoreTables.*)
sv_add_core_runs(${test_name}
  full CoreFull.* noefi CoreNoEfi.* noefimenu CoreNoEfiMenu.* kernelonly CoreKernelOnly.*
  usbonly CoreUsbOnly.* small CoreSmall.* large CoreLarge.* plain CorePlain.*
  garbage CoreGarbage.* missing CoreMissing.*)
