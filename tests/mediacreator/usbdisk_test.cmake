# A removable disk written end to end, once per disk layout of
# tools/usb-disk.sh: the job writes onto V:, the FAT32 volume of a disk image
# that a FUSE file system over mtools serves on the host, while the
# program's own sector devices reach the same image. The host side then
# judges the image with fsck.fat, mtools and its sector 0, and boots the
# layouts that boot the volume. A host without FUSE skips them all (exit 77).
sv_add_test_program(${test_name} SOURCES ${src}
  LIBS mediacreator sv_testsupport sv_payload_resources)
# Layouts whose disk boots the written volume. On the other-active disk
# another partition boots, and the MBR that starts it stays as it was.
set(usbdisk_boots partitioned superfloppy)
foreach(layout partitioned other-active superfloppy)
  set(dir ${SV_TESTDATA}/usbdisk-${layout})
  set(written ${test_name}_write_${layout})
  sv_add_wine_test(${written}
    COMMAND env -u DISPLAY bash ${CMAKE_SOURCE_DIR}/tools/usb-disk.sh ${layout} ${dir}
            $<TARGET_FILE:${test_name}> ${SV_CORE_IMAGES}/full
    NEEDS core_images PROVIDES usbdisk_${layout})
  # Every layout is served as drive V: of the shared prefix.
  set_tests_properties(${written} PROPERTIES RESOURCE_LOCK wine_drive_v)
  # The host steps have nothing to judge where the write was skipped.
  set(if_written bash -c "[ -e $0/written ] || exit 77 && exec \"$@\"" ${dir})
  sv_add_host_step(check_usbdisk_${layout}
    COMMAND ${if_written} ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-usb-disk.py ${dir}
            ${CMAKE_BINARY_DIR}/platform/mbrboot.bin
    NEEDS usbdisk_${layout})
  set(steps ${written} check_usbdisk_${layout})
  if(layout IN_LIST usbdisk_boots)
    sv_add_host_step(boot_usbdisk_${layout}
      COMMAND ${if_written} bash ${CMAKE_SOURCE_DIR}/tools/boot-in-qemu.sh --arch x86_64
              --drive ${dir}/disk.img --timeout 240 --log ${dir}/boot.serial.log
              --expect "SVPAYLOAD machine: x86_64" --expect "SVPAYLOAD payload: zfstui64"
              --expect "SVPAYLOAD end"
      NEEDS usbdisk_${layout})
    list(APPEND steps boot_usbdisk_${layout})
  endif()
  set_tests_properties(${steps} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
