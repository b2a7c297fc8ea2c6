# The end-to-end tests in test_app start the real program: build it before the tests.
if(TARGET test_app AND TARGET welk_overlay_editor)
  add_dependencies(test_app welk_overlay_editor)
endif()
