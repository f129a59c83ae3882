# The Wine program compares what it reads with ntfsinfo's report, and
# relabels copies that ntfsfix, ntfslabel and ntfsls judge afterwards.
include(${CMAKE_CURRENT_LIST_DIR}/volume_images.cmake)
sv_add_gtest(${test_name} SOURCES ${src} LIBS fsimage sv_testsupport NEEDS volume_images
             PROVIDES ntfs_relabeled_images)
sv_add_host_step(check_ntfs_relabeled_images
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-ntfs-relabel.py
          ${SV_TESTDATA}/volumes-relabel
  NEEDS ntfs_relabeled_images)
