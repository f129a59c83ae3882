# genisoimage and xorriso make the images on the Linux side and xorriso and
# isoinfo list their trees and boot entries; the Wine program imports them and
# compares.
sv_add_host_step(make_import_fixtures
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-import-fixtures.py ${SV_TESTDATA}/isoimport
  FIXTURE iso_import_images)
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport NEEDS iso_import_images)
