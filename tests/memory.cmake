# The memory tests: test_memory starts test_memory_child, which holds itself to an address-space
# limit and runs an operation that does not fit. AddressSanitizer reserves terabytes of address
# space, so in a WELK_SANITIZE build the tests skip themselves; tools/test runs them from the
# Release build (CTest label "memory").
if(TARGET app)
  add_executable(test_memory_child memory/memory_child.cpp)
  target_link_libraries(test_memory_child PRIVATE app)
  add_executable(test_memory memory/test_memory_limits.cpp common/test_main.cpp common/test_registry.h)
  target_include_directories(test_memory PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_memory PRIVATE editor Qt6::Test Qt6::Widgets)
  target_compile_definitions(test_memory PRIVATE WELK_VOLUME_READER_PATH="$<TARGET_FILE:welk_volume_reader>"
                                                 WELK_MEMORY_CHILD="$<TARGET_FILE:test_memory_child>")
  add_dependencies(test_memory test_memory_child welk_volume_reader)
  add_test(NAME memory COMMAND test_memory)
  set_tests_properties(memory PROPERTIES ENVIRONMENT "${WELK_TEST_ENV}" TIMEOUT 600 LABELS memory)
endif()
