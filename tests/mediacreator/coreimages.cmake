# Sample Linux core images and the sample recovery payload, judged by
# Debian's tools and booted under qemu. The images land in
# ${SV_TESTDATA}/coreimages/VARIANT/ (zlincore.iso, manifest.txt):
# core_images_small has the variants that need no download (small, large,
# garbage), core_images those built from the kernel and busybox packages
# (full, noefi, noefimenu, kernelonly, usbonly, plain; the packages are kept
# in ${SV_TESTDATA}/debs). The sample payload lands in
# ${SV_TESTDATA}/payload (zfstui, zfstui64).
set(SV_CORE_IMAGES ${SV_TESTDATA}/coreimages)
set(SV_SAMPLE_PAYLOAD ${SV_TESTDATA}/payload)
set(core_check ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-core-images.py)
set(core_variants_small small large nokernel32 garbage)
set(core_variants full noefi noefimenu kernelonly usbonly plain)

sv_add_host_step(make_core_images_small
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/make-core-image.sh ${SV_CORE_IMAGES}
          ${core_variants_small}
  FIXTURE core_images_small)
sv_add_host_step(make_core_images
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/make-core-image.sh ${SV_CORE_IMAGES}
          ${core_variants}
  FIXTURE core_images)
foreach(variant ${core_variants_small} ${core_variants})
  if(variant IN_LIST core_variants_small)
    set(fixture core_images_small)
  else()
    set(fixture core_images)
  endif()
  sv_add_host_step(check_core_image_${variant}
    COMMAND ${core_check} image ${SV_CORE_IMAGES} ${variant}
            ${SV_TESTDATA}/corecheck/${variant}
    NEEDS ${fixture})
endforeach()

sv_add_host_step(make_sample_payload
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/make-payload.sh ${SV_SAMPLE_PAYLOAD}
  FIXTURE sample_payload)
sv_add_host_step(check_sample_payload
  COMMAND ${core_check} payload ${SV_SAMPLE_PAYLOAD}
  NEEDS sample_payload)
# The full image's kernel, base images and module archives with the sample
# payload, loaded by qemu itself as the media's loader would load them.
foreach(arch i386 x86_64)
  sv_add_host_step(boot_core_image_${arch}
    COMMAND ${core_check} boot ${arch} ${SV_CORE_IMAGES} ${SV_SAMPLE_PAYLOAD}
            ${SV_TESTDATA}/coreboot/${arch}
    NEEDS core_images sample_payload)
endforeach()

# What the program links in: the resource object carries the payload files
# that the build chose (the sample ones unless SV_PAYLOAD32_FILE and
# SV_PAYLOAD64_FILE name others).
sv_add_host_step(check_payload_resources
  COMMAND ${core_check} resources $<TARGET_OBJECTS:sv_payload_resources>
          $<TARGET_PROPERTY:sv_payload_resources,SV_PAYLOAD_DIR>
          ${SV_TESTDATA}/resourcecheck)
