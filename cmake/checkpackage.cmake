# Builds the Debian package and checks what it installs, what it needs, and
# that Debian's own checker, lintian, finds no error and no warning in it.
# cmake -DBUILD=<build dir> -DOUT=<scratch dir> -DDPKG_DEB=<dpkg-deb> -DLINTIAN=<lintian>
#       -P checkpackage.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND cpack -G DEB --config ${BUILD}/CPackConfig.cmake -B ${OUT}
                WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed (${status}):\n${out}")
endif()
file(GLOB debs ${OUT}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G DEB made ${count} packages:\n${out}")
endif()

execute_process(COMMAND ${DPKG_DEB} --contents ${debs} OUTPUT_VARIABLE contents RESULT_VARIABLE status)
foreach(file ./usr/games/kvstage ./usr/share/man/man6/kvstage.6.gz
             ./usr/share/doc/kvstage/copyright ./usr/share/doc/kvstage/changelog.gz)
  string(FIND "${contents}" " ${file}\n" at)
  if(NOT status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "the package does not install ${file}:\n${contents}")
  endif()
endforeach()

execute_process(COMMAND ${DPKG_DEB} --field ${debs} Package Depends OUTPUT_VARIABLE fields
                RESULT_VARIABLE status)
foreach(needed "Package: kvstage" "libncursesw6" "libtinfo6")
  string(FIND "${fields}" "${needed}" at)
  if(NOT status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "the package's control fields lack ${needed}:\n${fields}")
  endif()
endforeach()

if(NOT LINTIAN)
  message(FATAL_ERROR "lintian is not installed (scripts/deps.sh installs it)")
endif()
execute_process(COMMAND ${LINTIAN} --info ${debs} RESULT_VARIABLE status OUTPUT_VARIABLE tags
                ERROR_VARIABLE lintianerr)
string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" faults "${tags}")
if(faults OR NOT status EQUAL 0)
  message(FATAL_ERROR "lintian (status ${status}) finds fault with the package:\n${tags}${lintianerr}")
endif()
file(REMOVE_RECURSE ${OUT})
