# realmode_vm_cases(VAR): the case scripts of tests/vm/cases, PROGRAM/NAME.script, as full paths
# into VAR. A new case becomes a test when the build next configures itself: the configure depends
# on the cases' folders, whose time changes as a file is added to one, removed or renamed. (A glob
# with CONFIGURE_DEPENDS would have every build list them again first, so that no build ever has
# nothing to do.) The cases found are kept in the build's tests/vm/cases.list, which the test
# vm/cases/every_script_is_a_test holds against the folders: it names a case that came without
# changing its folder's time, as from an archive unpacked with its times.
include_guard(GLOBAL)

function(realmode_vm_cases var)
  set(root ${PROJECT_SOURCE_DIR}/tests/vm/cases)
  # Every folder, also one that holds no script yet: a script added to it is seen as well.
  file(GLOB entries LIST_DIRECTORIES true ${root}/*)
  set(folders ${root})
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      list(APPEND folders ${entry})
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folders})

  file(GLOB scripts RELATIVE ${root} ${root}/*/*.script)
  list(SORT scripts)
  list(JOIN scripts "\n" listed)
  file(WRITE ${PROJECT_BINARY_DIR}/tests/vm/cases.list "${listed}\n")
  list(TRANSFORM scripts PREPEND ${root}/)
  set(${var} ${scripts} PARENT_SCOPE)
endfunction()
