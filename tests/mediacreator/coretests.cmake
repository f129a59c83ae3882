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
