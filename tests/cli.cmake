# The command-line tests run the built welk_labels: build it before them.
if(TARGET test_cli AND TARGET welk_labels)
  add_dependencies(test_cli welk_labels)
endif()

# The installed welk_labels, in a scratch prefix of its own.
if(TARGET welk_labels)
  add_test(NAME install_cli
           COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${PROJECT_BINARY_DIR}
                   -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install_cli_check -DVERSION=${PROJECT_VERSION}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/check_install_cli.cmake)
  set_tests_properties(install_cli PROPERTIES ENVIRONMENT "${WELK_TEST_ENV}" TIMEOUT 300)
endif()
