# cmake -DBINARY_DIR=<build> -DPREFIX=<scratch> -DVERSION=<x.y.z> -P check_install_cli.cmake
#
# Runs cmake --install into PREFIX and checks that welk_labels lands beside the editor and its
# reader, runs from there, and answers bad usage with exit code 2.
foreach(var BINARY_DIR PREFIX VERSION)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(program "${PREFIX}/bin/welk_labels")
foreach(f "${program}" "${PREFIX}/bin/welk_overlay_editor" "${PREFIX}/bin/welk_volume_reader")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}\n${out}")
  endif()
endforeach()

execute_process(COMMAND "${program}" --version RESULT_VARIABLE rc OUTPUT_VARIABLE version_out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT version_out STREQUAL "welk_labels ${VERSION}\n")
  message(FATAL_ERROR "${program} --version gave (${rc}) '${version_out}' ${err}")
endif()

execute_process(COMMAND "${program}" info RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "usage: welk_labels info")
  message(FATAL_ERROR "${program} info gave (${rc}) '${out}' '${err}'")
endif()

file(REMOVE_RECURSE "${PREFIX}")
