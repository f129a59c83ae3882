# Composition over the sample core images; the full sample's ISO image and
# EFI image are then checked by xorriso and mtools and booted in qemu.
sv_add_test_program(${test_name} SOURCES ${src}
  LIBS mediacreator sv_testsupport sv_payload_resources)
sv_add_core_runs(${test_name}
  small JobSmall.* noefi JobNoEfi.* kernelonly JobKernelOnly.* missing JobMissing.*
  nokernel32 JobNoKernel32.*)
sv_add_core_runs(${test_name} full JobFull.* PROVIDES composed_media)
include(${CMAKE_CURRENT_LIST_DIR}/composedmedia.cmake)
