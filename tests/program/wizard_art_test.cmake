# The wizard's pictures and texts: loaded under Wine as the pages load them,
# and judged on the Linux side from the compiled resource objects.
sv_add_gtest(${test_name} SOURCES ${src}
  LIBS sv_program_resources sv_payload_resources comctl32 gdi32)
sv_add_host_step(check_wizard_resources
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-wizard-resources.py
          --art $<TARGET_PROPERTY:sv_program_resources,SV_ART_DIR>
          --make ${CMAKE_SOURCE_DIR}/tools/make-wizard-art.py
          --licence ${CMAKE_SOURCE_DIR}/resources/licence.txt
          --notices ${CMAKE_SOURCE_DIR}/resources/notices.txt
          --gpl ${SV_GPL_TEXT}
          --work ${SV_TESTDATA}/wizardart
          $<TARGET_OBJECTS:sv_program_resources>)
