# The crash mail's tests under Wine, beside two stand-ins of our own that
# write down what they are handed: svm.exe for the mailer and MAPI32.DLL for
# Simple MAPI. Both land in the test program's folder, where the mail looks
# for the mailer and LoadLibrary finds the library; WINEDLLOVERRIDES makes
# Wine take that library instead of its own.
add_executable(crashmail_svm_standin ${CMAKE_CURRENT_SOURCE_DIR}/svm_standin.cpp)
set_target_properties(crashmail_svm_standin PROPERTIES OUTPUT_NAME svm
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_library(MAPI32 SHARED ${CMAKE_CURRENT_SOURCE_DIR}/mapi32_standin.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mapi32_standin.def)
set_target_properties(MAPI32 PROPERTIES PREFIX "" OUTPUT_NAME MAPI32
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_options(MAPI32 PRIVATE -static)
sv_add_test_program(${test_name} SOURCES ${src} LIBS crashreport misclib platform base crypt32)
set_target_properties(${test_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(${test_name} crashmail_svm_standin MAPI32)
sv_add_wine_test(${test_name} COMMAND ${test_name} ENV "WINEDLLOVERRIDES=mapi32=n")
