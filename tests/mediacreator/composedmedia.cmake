# What the job composed, judged on the Linux side: the EFI boot images by
# fsck.fat and mtools, the ISO image by xorriso, and both booted in qemu
# to the sample payload, which reports the kernel command line and the
# settings text on the serial port.
set(jobs ${SV_TESTDATA}/jobs)
set(media_check ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-composed-media.py)
set(qemu_boot bash ${CMAKE_SOURCE_DIR}/tools/boot-in-qemu.sh)
set_tests_properties(mediacreator_mediajob_test_small PROPERTIES FIXTURES_SETUP composed_small)
sv_add_host_step(check_composed_efi_small
  COMMAND ${media_check} efi ${jobs}/small-efi.img NEEDS composed_small)
sv_add_host_step(check_composed_efi_full
  COMMAND ${media_check} efi ${jobs}/full-efi.img NEEDS composed_media)
sv_add_host_step(check_composed_iso_full
  COMMAND ${media_check} iso ${jobs}/full.iso ${jobs}/full-efi.img NEEDS composed_media)

# The settings text the payload must show, and pieces of the generated
# command line: the chosen verbose log, the always-present options, and the
# initrd list of the entry the processor chose.
set(settings_line "lang_ids=en,de,fr,es,pt,ru,zh_CN,zh_HK,ja")
set(cmdline_common "loglevel=7 noibrs noibpb nopti noretpoline nospectre_v2 acpi_osi=Linux acpi_backlight=vendor")
sv_add_host_step(boot_composed_iso_i386
  COMMAND ${qemu_boot} --arch i386 --cpu pentium3 --cdrom ${jobs}/full.iso --timeout 240
          --log ${jobs}/boot-iso-i386.serial.log
          --expect "SVPAYLOAD machine: i686"
          --expect "initrd=lzfsbase.bin,zm_scsi.b32,zm_pata.b32,zm_usb.b32,zm_pcard.b32,zm_other.b32,zfstui,zmconfig.bin rw ${cmdline_common}"
          --expect "SVPAYLOAD payload: zfstui" --expect "zm_other.b32" --expect "SVPAYLOAD cfg: ${settings_line}" --expect "SVPAYLOAD end"
  NEEDS composed_media)
sv_add_host_step(boot_composed_iso_x86_64
  COMMAND ${qemu_boot} --arch x86_64 --cdrom ${jobs}/full.iso --timeout 240
          --log ${jobs}/boot-iso-x86_64.serial.log
          --expect "SVPAYLOAD machine: x86_64"
          --expect "initrd=lzfsbase.bin,lzfsbs64.bin,zm_scsi.b64,zm_pata.b64,zm_usb.b64,zm_pcard.b64,zm_other.b64,zfstui,zfstui64,zmconfig.bin rw ${cmdline_common}"
          --expect "SVPAYLOAD payload: zfstui64" --expect "zm_other.b64" --expect "SVPAYLOAD cfg: ${settings_line}" --expect "SVPAYLOAD end"
  NEEDS composed_media)
sv_add_host_step(boot_composed_efi_ovmf
  COMMAND ${qemu_boot} --firmware ovmf --drive ${jobs}/full-efi.img --timeout 300
          --log ${jobs}/boot-efi.serial.log --debuglog ${jobs}/boot-efi.debug.log
          --expect "SVPAYLOAD machine: x86_64"
          --expect "initrd=../../lzfsbase.bin,../../lzfsbs64.bin"
          --expect "SVPAYLOAD cfg: ${settings_line}" --expect "SVPAYLOAD end"
  NEEDS composed_media)
# The floppy image the job cut, joined again.
sv_add_host_step(check_composed_floppy
  COMMAND sh -c "fsck.fat -n -v \"$1\" >\"$1.fsck\" 2>&1 && grep -q '16 bit entries' \"$1.fsck\" \
&& MTOOLS_SKIP_CHECK=1 mcopy -n -i \"$1\" ::data/big.bin \"$1.big\" && test $(stat -c %s \"$1.big\") = 2000000 \
|| (cat \"$1.fsck\" && false)" fsck ${jobs}/floppy.img
  NEEDS composed_small)
