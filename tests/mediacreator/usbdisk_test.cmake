# A removable disk written end to end: the job writes onto V:, the FAT32
# partition of a disk image that a FUSE file system over mtools serves on the
# host, while the program's own sector devices reach the same image. The
# host side then judges the image with fsck.fat, mtools and its MBR, and
# boots it. WoW64 mode and a host without FUSE skip all three (exit 77).
sv_add_test_program(${test_name} SOURCES ${src}
  LIBS mediacreator sv_testsupport sv_payload_resources)
set(usbdisk_dir ${SV_TESTDATA}/usbdisk)
sv_add_wine_test(${test_name}_write
  COMMAND env -u DISPLAY bash ${CMAKE_SOURCE_DIR}/tools/usb-disk.sh ${usbdisk_dir}
          $<TARGET_FILE:${test_name}> ${SV_CORE_IMAGES}/full
  NEEDS core_images PROVIDES usbdisk_image)
# The host steps have nothing to judge where the write was skipped.
set(if_written bash -c "[ -e $0/written ] || exit 77 && exec \"$@\"" ${usbdisk_dir})
sv_add_host_step(check_usbdisk_image
  COMMAND ${if_written} ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-usb-disk.py ${usbdisk_dir}
          ${CMAKE_BINARY_DIR}/platform/mbrboot.bin
  NEEDS usbdisk_image)
sv_add_host_step(boot_usbdisk_image
  COMMAND ${if_written} bash ${CMAKE_SOURCE_DIR}/tools/boot-in-qemu.sh --arch x86_64
          --drive ${usbdisk_dir}/disk.img --timeout 240 --log ${usbdisk_dir}/boot.serial.log
          --expect "SVPAYLOAD machine: x86_64" --expect "SVPAYLOAD payload: zfstui64"
          --expect "SVPAYLOAD end"
  NEEDS usbdisk_image)
set_tests_properties(${test_name}_write check_usbdisk_image boot_usbdisk_image
  PROPERTIES SKIP_RETURN_CODE 77)
