# Installs the build into a scratch prefix and checks that every program of the list (one a line)
# and its man page are there, with realmode(7) and the two documents it names, and realmode-web with
# its man page and the server it runs:
# cmake -DBUILD=build/default -DPROGRAMS=programs.txt -P install_check.cmake
set(prefix "${BUILD}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(files share/man/man7/realmode.7 share/doc/realmode/vm.md share/doc/realmode/trace.md
  bin/realmode-web share/man/man1/realmode-web.1 share/realmode/serve_site.py)
file(STRINGS "${PROGRAMS}" programs)
foreach(program IN LISTS programs)
  list(APPEND files "bin/${program}" "share/man/man1/${program}.1")
endforeach()
foreach(file IN LISTS files)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# A command that cannot be run is not installed either.
foreach(command IN LISTS programs ITEMS realmode-web)
  execute_process(COMMAND test -x "${prefix}/bin/${command}" RESULT_VARIABLE not_executable)
  if(not_executable)
    message(FATAL_ERROR "installed, but not to be run: bin/${command}")
  endif()
endforeach()
file(REMOVE_RECURSE "${prefix}")
list(LENGTH programs count)
math(EXPR pages "${count} + 2")
message(STATUS "${count} programs, realmode-web, ${pages} man pages and 2 documents installed")
