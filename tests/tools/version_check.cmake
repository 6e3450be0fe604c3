# Checks that the newest entry of debian/changelog and the man pages built from man/*.in (each
# program's of the list PROGRAMS, one a line, realmode-web(1) and realmode(7)) carry the version of the CMake project:
# cmake -DVERSION=1.0.0 -DCHANGELOG=debian/changelog -DMANDIR=build/man -DPROGRAMS=programs.txt \
#   -P version_check.cmake
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^realmode \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG}: its first line names no version of realmode: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} is at version ${CMAKE_MATCH_1}, the CMake project at ${VERSION}")
endif()
file(STRINGS "${PROGRAMS}" programs)
list(TRANSFORM programs APPEND .1 OUTPUT_VARIABLE pages)
foreach(page ${pages} realmode-web.1 realmode.7)
  if(NOT EXISTS "${MANDIR}/${page}")
    message(FATAL_ERROR "${MANDIR}/${page} was not built")
  endif()
  file(STRINGS "${MANDIR}/${page}" th REGEX "^\\.TH ")
  if(NOT th MATCHES "\"realmode ${VERSION}\"")
    message(FATAL_ERROR "${MANDIR}/${page} is not at version ${VERSION}: ${th}")
  endif()
endforeach()
message(STATUS "debian/changelog and the man pages are at version ${VERSION}")
