# The program run as a user runs it, from a Windows launcher that reads its
# whole exit code. Without a display (no window can appear, message boxes
# end at once) beside the full sample, whose ISO image the host side then
# checks and boots; and under a virtual X server of its own beside the small
# sample, where the launcher sees every window the program shows and closes
# it: the windowless modes must show none, "makeiso:" one message box for an
# argument it cannot take, and a crash after start-up its crash dialog.
find_program(SV_XVFB_RUN xvfb-run REQUIRED)
sv_add_test_program(${test_name} SOURCES ${src} LIBS sv_testsupport platform base)
# A build of the program whose file opens wait or crash when asked, to see
# the running program's mutex and its installed crash reporter.
add_executable(svmediacreator_crashing WIN32 ${CMAKE_SOURCE_DIR}/mediacreator/winmain.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/program_crash_io.cpp)
target_link_libraries(svmediacreator_crashing PRIVATE mediacreator sv_payload_resources
                      sv_program_resources)
add_dependencies(${test_name} svmediacreator_crashing)
set(program_env "SV_PROGRAM=Z:$<TARGET_FILE:svmediacreator>"
    "SV_CRASHING_PROGRAM=Z:$<TARGET_FILE:svmediacreator_crashing>")
set(run_beside sh ${CMAKE_SOURCE_DIR}/tools/run-beside-core.sh $<TARGET_FILE:${test_name}>)
sv_add_wine_test(${test_name}_full
  COMMAND env -u DISPLAY ${run_beside} ${SV_CORE_IMAGES}/full
          --gtest_filter=ProgramTest.*:CrashRunTest.*
  ENV ${program_env} NEEDS core_images PROVIDES program_iso)
# In a prefix of its own, whose server starts afresh inside the virtual
# display: a prefix's desktop keeps the display of the process that made the
# prefix's first window, and other tests make windows without one.
set(windows_prefix ${CMAKE_BINARY_DIR}/wineprefix-program-windows)
string(JOIN ":" windows_cases ProgramTest.ExitCodes ProgramTest.SwitchesAreCaseSensitiveAndPrefixes
       ProgramTest.FamilyMutexWhileTheWizardRuns CrashRunTest.CrashDialogOfTheProgram)
sv_add_wine_prefix(prefix_program_windows ${windows_prefix}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-test-prefix.sh ${windows_prefix})
sv_add_wine_test(${test_name}_windows PREFIX prefix_program_windows
  COMMAND ${SV_XVFB_RUN} -a sh -c "wineserver -k || true && wineserver -w && exec \"$@\"" _
          ${run_beside} ${SV_CORE_IMAGES}/small
          --gtest_filter=${windows_cases}
  ENV ${program_env} NEEDS core_images_small)

# The image the program wrote, judged by xorriso, osirrox, mtools and
# fsck.fat, then booted: BIOS with a 32-bit and a 64-bit processor, and the
# EFI image taken out of the ISO image under OVMF.
set(program_dir ${SV_TESTDATA}/program)
sv_add_host_step(check_program_iso
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-composed-media.py program
          ${program_dir}/program.iso ${program_dir}/extras ${program_dir}/program-efi.img
  NEEDS program_iso)
set_tests_properties(check_program_iso PROPERTIES FIXTURES_SETUP program_efi)
set(qemu_boot bash ${CMAKE_SOURCE_DIR}/tools/boot-in-qemu.sh)
sv_add_bios_iso_boots(boot_program_iso ${program_dir}/program.iso NEEDS program_iso)
sv_add_host_step(boot_program_efi_ovmf
  COMMAND ${qemu_boot} --firmware ovmf --drive ${program_dir}/program-efi.img --timeout 300
          --log ${program_dir}/boot-efi.serial.log --debuglog ${program_dir}/boot-efi.debug.log
          --expect "SVPAYLOAD machine: x86_64" --expect "SVPAYLOAD end"
  NEEDS program_efi)

# The EFI folder that "-mkuefi:" made, copied onto a FAT volume with mtools
# as a user would copy it onto a stick, booted under OVMF.
sv_add_host_step(boot_program_efi_folder
  COMMAND bash -c "img=$0/efi-folder.img && rm -f $img && mkfs.fat -C $img 131072 >/dev/null && mcopy -s -i $img $0/efi-folder/* ::/ && bash $1 --firmware ovmf --drive $img --timeout 300 --log $0/boot-efi-folder.serial.log --debuglog $0/boot-efi-folder.debug.log --expect \"SVPAYLOAD machine: x86_64\" --expect \"SVPAYLOAD end\""
          ${program_dir} ${CMAKE_SOURCE_DIR}/tools/boot-in-qemu.sh
  NEEDS program_iso)
