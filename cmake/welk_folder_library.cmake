# welk_add_folder_library(<folder> [DEPENDS <target>...])
#
# The folder's own sources (every .cpp and .h in it but main.cpp) as a static library of the
# same name, included from the project root ("<folder>/x.h"). DEPENDS names what the folder
# includes, linked publicly; each must be built already, so that a folder can depend only on
# the folders before it in WELK_FOLDERS.
function(welk_add_folder_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  foreach(dep IN LISTS arg_DEPENDS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${name} depends on ${dep}, which is not built before it")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS})
endfunction()
