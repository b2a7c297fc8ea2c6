# The command-line tests run the built welk_labels: build it before them.
if(TARGET test_cli AND TARGET welk_labels)
  add_dependencies(test_cli welk_labels)
endif()
