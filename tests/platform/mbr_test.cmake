# Partition tables come from sfdisk (tools/mbr-fixtures.py); the Wine test
# writes its answers beside them, the Linux side judges them against sfdisk
# and the built boot code, and qemu boots the boot sectors the test wrote,
# with a partition boot sector assembled here that reports on COM1.
set(mbr_fixtures ${SV_TESTDATA}/mbr)
set(mbr_stub ${CMAKE_CURRENT_BINARY_DIR}/mbr_stub.bin)
sv_assemble_real_mode(${CMAKE_CURRENT_SOURCE_DIR}/mbr_stub.S ${mbr_stub})
add_custom_target(mbr_stub ALL DEPENDS ${mbr_stub})
set(mbr_tool ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/mbr-fixtures.py)
sv_add_host_step(make_mbr_fixtures
  COMMAND ${mbr_tool} prepare ${mbr_fixtures} ${mbr_stub}
  FIXTURE mbr_fixtures)
sv_add_gtest(${test_name} SOURCES ${src} LIBS sv_testsupport platform base
  NEEDS mbr_fixtures PROVIDES mbr_answers)
target_compile_definitions(${test_name} PRIVATE
  "SV_MBR_BOOT_BINARY=\"Z:${SV_MBR_BOOT_BINARY}\"")
set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "SV_MBR_FIXTURES=Z:${mbr_fixtures}")
sv_add_host_step(check_mbr_answers
  COMMAND ${mbr_tool} check ${mbr_fixtures} ${SV_MBR_BOOT_BINARY}
  NEEDS mbr_answers)
sv_add_host_step(boot_mbr_code
  COMMAND ${mbr_tool} boot ${mbr_fixtures}
  NEEDS mbr_answers)
# The build refuses boot code longer than its 440 bytes and pads shorter code
# with zeros (the embedding script tried on 441 and 439 bytes).
sv_add_host_step(mbr_code_size_limit
  COMMAND ${mbr_tool} embed-limit ${CMAKE_SOURCE_DIR}/cmake/SvEmbedBinary.cmake)
