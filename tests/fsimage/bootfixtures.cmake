# Boot loaders from Debian's packages, cut and installed into the build folder,
# and the qemu boot harness; each check is judged by Debian's own tools.
set(SV_BOOT_LOADERS ${SV_TESTDATA}/bootloaders)
set(boot_check ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-boot-fixtures.py)
sv_add_host_step(prepare_boot_loaders
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/prepare-boot-loaders.sh ${SV_BOOT_LOADERS}
  FIXTURE boot_loaders)
foreach(check loader fsck)
  sv_add_host_step(check_boot_fixtures_${check}
    COMMAND ${boot_check} ${check} ${SV_BOOT_LOADERS}
    NEEDS boot_loaders)
endforeach()
foreach(check bios-fat bios-iso efi-iso efi-disk)
  string(REPLACE "-" "_" step ${check})
  sv_add_host_step(check_boot_${step}
    COMMAND ${boot_check} ${check} ${SV_BOOT_LOADERS} ${SV_TESTDATA}/bootcheck/${check}
    NEEDS boot_loaders)
endforeach()
