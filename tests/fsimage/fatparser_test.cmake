# The Wine program compares what it reads with the tools' reports, and
# relabels copies that fsck.fat, fsck.exfat, fatlabel and exfatlabel judge
# afterwards.
include(${CMAKE_CURRENT_LIST_DIR}/recognizer_images.cmake)
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport NEEDS recognizer_images
             PROVIDES relabeled_images)
sv_add_host_step(check_relabeled_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-relabeled-images.py
          ${SV_TESTDATA}/recognizers-relabel
  NEEDS relabeled_images)
