# Test programs that read a sample core image run from a copy beside it:
# the program looks for "zlincore.iso" in its own folder.
sv_add_host_step(extract_core_trees
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/extract-core-trees.sh ${SV_CORE_IMAGES}
  FIXTURE core_trees NEEDS core_images core_images_small)

# sv_add_core_runs(TARGET VARIANT SUITE [VARIANT SUITE ...] [PROVIDES f] [NEEDS f...])
# One CTest entry per variant: the program's suite SUITE beside that
# variant's core image.
function(sv_add_core_runs target)
  cmake_parse_arguments(SV "" "PROVIDES" "NEEDS" ${ARGN})
  set(pairs ${SV_UNPARSED_ARGUMENTS})
  list(LENGTH pairs n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} variant)
    list(GET pairs ${j} suite)
    set(name ${target}_${variant})
    sv_add_wine_test(${name}
      COMMAND sh ${CMAKE_SOURCE_DIR}/tools/run-beside-core.sh $<TARGET_FILE:${target}>
              ${SV_CORE_IMAGES}/${variant} --gtest_filter=${suite}
      NEEDS core_images core_images_small core_trees ${SV_NEEDS} PROVIDES ${SV_PROVIDES})
  endforeach()
endfunction()

# sv_add_bios_iso_boots(PREFIX ISO NEEDS FIXTURE)
# Boots an ISO image the program made on BIOS machines with a 32-bit and a
# 64-bit processor (PREFIX_i386, PREFIX_x86_64): each must start the
# payload of its width to its end line. The serial logs lie beside ISO.
function(sv_add_bios_iso_boots prefix iso)
  cmake_parse_arguments(SV "" "NEEDS" "" ${ARGN})
  get_filename_component(dir ${iso} DIRECTORY)
  get_filename_component(name ${iso} NAME_WE)
  set(qemu_boot bash ${CMAKE_SOURCE_DIR}/tools/boot-in-qemu.sh)
  sv_add_host_step(${prefix}_i386
    COMMAND ${qemu_boot} --arch i386 --cpu pentium3 --cdrom ${iso} --timeout 240
            --log ${dir}/${name}-boot-i386.serial.log
            --expect "SVPAYLOAD machine: i686" --expect "SVPAYLOAD payload: zfstui"
            --expect "SVPAYLOAD end"
    NEEDS ${SV_NEEDS})
  sv_add_host_step(${prefix}_x86_64
    COMMAND ${qemu_boot} --arch x86_64 --cdrom ${iso} --timeout 240
            --log ${dir}/${name}-boot-x86_64.serial.log
            --expect "SVPAYLOAD machine: x86_64" --expect "SVPAYLOAD payload: zfstui64"
            --expect "SVPAYLOAD end"
    NEEDS ${SV_NEEDS})
endfunction()
