# Checks that the newest entry of debian/changelog and the man pages built from man/*.1.in carry
# the version of the CMake project:
# cmake -DVERSION=1.0.0 -DCHANGELOG=debian/changelog -DMANDIR=build/man -P version_check.cmake
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^realmode \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG}: its first line names no version of realmode: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} is at version ${CMAKE_MATCH_1}, the CMake project at ${VERSION}")
endif()
foreach(program washcycle tickrace keyecho keycode)
  file(STRINGS "${MANDIR}/${program}.1" th REGEX "^\\.TH ")
  if(NOT th MATCHES "\"realmode ${VERSION}\"")
    message(FATAL_ERROR "${MANDIR}/${program}.1 is not at version ${VERSION}: ${th}")
  endif()
endforeach()
message(STATUS "debian/changelog and the man pages are at version ${VERSION}")
