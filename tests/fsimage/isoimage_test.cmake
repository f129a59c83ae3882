# The Wine program writes the images and source trees; the host step judges
# them with xorriso, osirrox, 7z, isovfy and isoinfo.
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport NEEDS boot_loaders
  PROVIDES iso_images)
sv_add_host_step(check_iso_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-iso-images.py ${SV_TESTDATA}/iso
  NEEDS iso_images)
# An EFI boot image past the El Torito count: the entry xorriso writes for
# the same image, and OVMF finding and starting it.
set(isoboot ${SV_TESTDATA}/isoboot)
sv_add_host_step(check_iso_big_efi
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-iso-images.py --efi-count
          ${isoboot}/bigefi.iso ${isoboot}/bigefi.img
  NEEDS iso_images)
sv_add_host_step(boot_iso_big_efi_ovmf
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/boot-in-qemu.sh --firmware ovmf --cdrom ${isoboot}/bigefi.iso
          --timeout 120 --log ${isoboot}/bigefi.serial.log --debuglog ${isoboot}/bigefi.debug.log
          --expect "starting Boot0001 \"UEFI QEMU DVD-ROM"
  NEEDS iso_images)
