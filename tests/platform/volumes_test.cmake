# Runs in a private prefix with test drives (folder, floppy, CD); the drive
# walk's test shares it and defines substitute drives there too, so the two
# never run at once.
include(${CMAKE_CURRENT_LIST_DIR}/drives_prefix.cmake)
sv_add_test_program(${test_name} SOURCES ${src} LIBS platform base)
sv_add_wine_test(${test_name} COMMAND ${test_name} PREFIX prefix_drives)
set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK drives_prefix)
