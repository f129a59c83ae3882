# mkfs.fat, mtools, mkfs.exfat, xorriso and genisoimage make the images on the
# Linux side and report what they hold; the Wine program compares, and
# relabels copies that fsck.fat, fsck.exfat, fatlabel and exfatlabel judge
# afterwards.
if(NOT TEST make_recognizer_fixtures)
  sv_add_host_step(make_recognizer_fixtures
    COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-recognizer-fixtures.py
            ${SV_TESTDATA}/recognizers
    FIXTURE recognizer_images)
endif()
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport NEEDS recognizer_images
             PROVIDES relabeled_images)
sv_add_host_step(check_relabeled_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-relabeled-images.py
          ${SV_TESTDATA}/recognizers-relabel
  NEEDS relabeled_images)
