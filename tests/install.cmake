# Installs the program into a scratch prefix and checks what lands there.
if(TARGET welk_overlay_editor)
  add_test(NAME install
           COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${PROJECT_BINARY_DIR}
                   -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install_check
                   -DPROGRAM=welk_overlay_editor -DVERSION=${PROJECT_VERSION}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.cmake)
  set_tests_properties(install PROPERTIES ENVIRONMENT "${WELK_TEST_ENV}" TIMEOUT 300)
endif()
