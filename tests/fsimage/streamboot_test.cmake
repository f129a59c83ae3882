# The Wine program streams bootable images with Debian's loaders into
# ${SV_TESTDATA}/streamboot; fsck.fat judges the FAT volumes and qemu boots
# them (SeaBIOS for the BIOS loaders, OVMF for the EFI entry).
set(streamboot ${SV_TESTDATA}/streamboot)
set(qemu_boot bash ${CMAKE_SOURCE_DIR}/tools/boot-in-qemu.sh)
set(load_failed "Loading /nokernel... failed")
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport
  NEEDS boot_loaders PROVIDES streamboot_images)
foreach(image fat16 efiboot)
  sv_add_host_step(check_streamboot_fsck_${image}
    COMMAND sh -c "fsck.fat -n -v \"$1\" >\"$1.fsck\" 2>&1 && grep -q '16 bit entries' \"$1.fsck\" \
|| (cat \"$1.fsck\" && false)" fsck ${streamboot}/${image}.img
    NEEDS streamboot_images)
endforeach()
sv_add_host_step(boot_streamboot_bios_fat
  COMMAND ${qemu_boot} --drive ${streamboot}/fat16.img --timeout 60
          --log ${streamboot}/bios-fat.serial.log
          --expect "SYSLINUX 6.04" --expect ${load_failed}
  NEEDS streamboot_images)
sv_add_host_step(boot_streamboot_bios_iso
  COMMAND ${qemu_boot} --cdrom ${streamboot}/isolinux.iso --timeout 60
          --log ${streamboot}/bios-iso.serial.log
          --expect "ISOLINUX 6.04" --expect ${load_failed}
  NEEDS streamboot_images)
sv_add_host_step(boot_streamboot_efi_iso
  COMMAND ${qemu_boot} --firmware ovmf --cdrom ${streamboot}/efi.iso --timeout 60
          --log ${streamboot}/efi-iso.serial.log --debuglog ${streamboot}/efi-iso.debug.log
          --expect "starting Boot0001"
  NEEDS streamboot_images)
sv_add_host_step(boot_streamboot_efi_disk
  COMMAND ${qemu_boot} --firmware ovmf --drive ${streamboot}/efiboot.img --timeout 60
          --log ${streamboot}/efi-disk.serial.log --debuglog ${streamboot}/efi-disk.debug.log
          --expect "starting Boot0001" --expect ${load_failed}
  NEEDS streamboot_images)
