# The image files come from Python, the test reads and writes them through
# the image-file form under Wine, and the Linux side judges every byte.
set(sector_images ${SV_TESTDATA}/sectorio-file)
sv_add_host_step(make_file_sector_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/sector-images.py prepare ${sector_images}
  FIXTURE file_sector_images)
sv_add_gtest(${test_name} SOURCES ${src} LIBS sv_testsupport platform base
  NEEDS file_sector_images PROVIDES file_sector_writes)
set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT
  "SV_SECTOR_IMAGES=Z:${sector_images}")
sv_add_host_step(check_file_sector_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/sector-images.py check ${sector_images}
          file readonly
  NEEDS file_sector_writes)
