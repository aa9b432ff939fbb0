# Checks that the program holds none of the test support: no class, struct or
# inline function that tests/support declares, and nothing of kvstage::test or
# of the tests' pseudo-terminal (kvstage::pty), is named among its symbols.
# cmake -DNM=<nm> -DPROGRAM=<kvstage> -DSUPPORT=<tests/support> -P checknodoubles.cmake
execute_process(COMMAND ${NM} -C ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE symbols
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -C ${PROGRAM} failed (${status}): ${err}")
endif()
# Without symbols there is nothing to look at, and the check would pass on
# anything.
if(NOT symbols MATCHES "kvstage::runselector")
  message(FATAL_ERROR "${PROGRAM} has no symbols to check")
endif()

set(names)
file(GLOB headers ${SUPPORT}/*.h)
foreach(header ${headers})
  file(STRINGS ${header} lines REGEX "^(class|struct) +[A-Za-z_]+|^inline [^(]* [a-z_]+\\(")
  foreach(line ${lines})
    if(line MATCHES "^(class|struct) +([A-Za-z_]+)")
      list(APPEND names "kvstage::${CMAKE_MATCH_2}")
    elseif(line MATCHES " ([a-z_]+)\\(")
      list(APPEND names "kvstage::${CMAKE_MATCH_1}(")
    endif()
  endforeach()
endforeach()
list(APPEND names "kvstage::test::" "kvstage::pty::")
list(REMOVE_DUPLICATES names)

set(found)
foreach(name ${names})
  string(FIND "${symbols}" "${name}" at)
  if(NOT at EQUAL -1)
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${PROGRAM} holds test support: ${found}")
endif()
list(LENGTH names count)
message(STATUS "none of ${count} test support names in ${PROGRAM}")
