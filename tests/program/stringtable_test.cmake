# The texts of the program's resource script, decoded by a reader of its own.
set(script ${CMAKE_SOURCE_DIR}/resources/svmediacreator.rc)
sv_add_host_step(gen_stringtable_reference
  COMMAND ${SV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/stringtable_reference.py ${script}
          ${SV_TESTDATA}/stringtable_reference.txt
  FIXTURE stringtable_reference)
sv_add_gtest(${test_name} SOURCES ${src} LIBS sv_program_resources NEEDS stringtable_reference)
