# cmake -DROOT=tests/vm/cases -DLIST=build/.../tests/vm/cases.list -P cases_check.cmake: fails when
# the case scripts under ROOT are not those the build made tests of (LIST, written as it configured
# itself), naming each one that is no test and each test whose script is gone.
file(GLOB scripts RELATIVE ${ROOT} ${ROOT}/*/*.script)
file(STRINGS ${LIST} tests)
set(no_test ${scripts})
set(gone ${tests})
if(tests AND no_test)
  list(REMOVE_ITEM no_test ${tests})
endif()
if(scripts AND gone)
  list(REMOVE_ITEM gone ${scripts})
endif()
if(no_test OR gone)
  list(JOIN no_test " " no_test)
  list(JOIN gone " " gone)
  message(FATAL_ERROR "the cases of ${ROOT} are not this build's tests; "
    "no test yet: ${no_test}; a test without its script: ${gone}. "
    "Configure the build again (cmake --preset NAME) so that the tests are the cases.")
endif()
list(LENGTH scripts count)
message(STATUS "${count} case scripts, each a test")
