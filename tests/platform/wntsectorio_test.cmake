# Drive P: of the shared prefix is linked to an image from Python (P: to a
# folder, P:: to the image) for the tests that open "\\.\P:" for real; the
# Linux side then judges what they wrote into it, and the links go again.
set(drive_images ${SV_TESTDATA}/sectorio-drive)
sv_add_host_step(make_drive_sector_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/sector-images.py prepare ${drive_images}
  FIXTURE drive_sector_images)
sv_add_host_step(link_drive_p
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/sector-images.py link ${drive_images}
          ${SV_WINEPREFIX} p
  FIXTURE drive_p NEEDS wine_prefix drive_sector_images)
add_test(NAME unlink_drive_p
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/sector-images.py unlink ${SV_WINEPREFIX} p)
set_tests_properties(unlink_drive_p PROPERTIES FIXTURES_CLEANUP drive_p)
sv_add_gtest(${test_name} SOURCES ${src} LIBS sv_testsupport platform base
  NEEDS drive_p PROVIDES drive_sector_writes)
set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT
  "SV_SECTOR_IMAGES=Z:${drive_images}")
sv_add_host_step(check_drive_sector_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/sector-images.py check ${drive_images} drive-p
  NEEDS drive_sector_writes)
