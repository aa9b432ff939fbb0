# Installs the build into a fresh prefix and checks that the program and its
# manual page land where a user looks for them: BINDIR is bin, or games where
# the Debian package is built, and MANDIR share/man.
# cmake -DBUILD=<build dir> -DPREFIX=<empty prefix> -DBINDIR=<dir> -DMANDIR=<dir>
#       -P checkinstall.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}")
endif()

set(expected ${BINDIR}/kvstage ${MANDIR}/man6/kvstage.6)
foreach(file ${expected})
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "cmake --install left no ${file} in ${PREFIX}:\n${out}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "cmake --install put more than the program and its page in place: ${installed}")
endif()

# The installed program runs: without a usable terminal it says so and ends
# with status 1.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TERM=dumb ${PREFIX}/${BINDIR}/kvstage
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null)
if(NOT status EQUAL 1 OR NOT err MATCHES "^kvstage: ")
  message(FATAL_ERROR "the installed kvstage gave status ${status} and said:\n${out}${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
