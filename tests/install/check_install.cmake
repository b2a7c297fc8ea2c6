# cmake -DBINARY_DIR=<build> -DPREFIX=<scratch> -DPROGRAM=<name> -DVERSION=<x.y.z> -P check_install.cmake
#
# Runs cmake --install into PREFIX, then checks the program (it runs and tells its version), the
# reader program beside it, the desktop entry (it starts the program with its icon, in the Graphics and MedicalSoftware
# categories, and passes desktop-file-validate where that is installed) and the scalable icon.
foreach(var BINARY_DIR PREFIX PROGRAM VERSION)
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

set(program "${PREFIX}/bin/${PROGRAM}")
# The reader of the crash-prone formats, which the program looks for beside itself.
set(reader "${PREFIX}/bin/welk_volume_reader")
set(entry "${PREFIX}/share/applications/${PROGRAM}.desktop")
set(icon "${PREFIX}/share/icons/hicolor/scalable/apps/${PROGRAM}.svg")
foreach(f "${program}" "${reader}" "${entry}" "${icon}")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}\n${out}")
  endif()
endforeach()

# The installed program runs (no display needed for this) and is the one built.
execute_process(COMMAND "${program}" --version RESULT_VARIABLE rc OUTPUT_VARIABLE version_out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT version_out STREQUAL "${PROGRAM} ${VERSION}\n")
  message(FATAL_ERROR "${program} --version gave (${rc}) '${version_out}' ${err}")
endif()

# The installed reader runs; asked without a file it says how it is used.
execute_process(COMMAND "${reader}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "^usage: ")
  message(FATAL_ERROR "${reader} gave (${rc}) '${out}' '${err}'")
endif()

file(STRINGS "${entry}" lines)
foreach(want "Type=Application" "Exec=${PROGRAM}" "Icon=${PROGRAM}")
  list(FIND lines "${want}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${entry} has no line ${want}")
  endif()
endforeach()
list(FILTER lines INCLUDE REGEX "^Categories=")
if(NOT lines MATCHES "(^|[=;])Graphics;" OR NOT lines MATCHES "(^|[=;])MedicalSoftware;")
  message(FATAL_ERROR "${entry}: categories are '${lines}'")
endif()

file(READ "${icon}" svg)
if(NOT svg MATCHES "<svg[^>]*xmlns=\"http://www.w3.org/2000/svg\"" OR NOT svg MATCHES "</svg>[ \n]*$")
  message(FATAL_ERROR "${icon} is not an SVG document")
endif()

find_program(validate desktop-file-validate)
if(validate)
  execute_process(COMMAND "${validate}" "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # Hints are advice; errors and warnings fail.
  if(NOT rc EQUAL 0 OR "${out}${err}" MATCHES "(error|warning):")
    message(FATAL_ERROR "desktop-file-validate ${entry}:\n${out}${err}")
  endif()
else()
  message(STATUS "desktop-file-validate is not installed: the desktop entry was not validated")
endif()

file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed and checked: ${program}, ${entry}, ${icon}")
