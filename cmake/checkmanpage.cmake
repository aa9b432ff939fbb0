# Checks the manual page: groff finds nothing to warn about, and the page
# says what a user must know to run the program and read its exit status.
# cmake -DGROFF=<groff> -DPAGE=<page> -P checkmanpage.cmake
execute_process(COMMAND ${GROFF} -ww -man -z ${PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -ww -man -z ${PAGE} (status ${status}):\n${warnings}")
endif()

# Rendered as man shows it at 80 columns, in plain text.
execute_process(COMMAND ${GROFF} -ww -man -Tascii -rLL=80n -P-cbou ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -Tascii ${PAGE} (status ${status}):\n${warnings}")
endif()
# A backslash would escape the list's separator: the widths count it as any character.
string(REPLACE "\\" "/" lines "${text}")
string(REPLACE "\n" ";" lines "${lines}")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" width)
  if(width GREATER 80)
    message(FATAL_ERROR "a line of the page is wider than 80 columns:\n${line}")
  endif()
endforeach()

# Every section a user looks for, and every exit status the program has. The
# blanks that justify a line vary with the lines before it: words are found
# with one blank between them.
string(REGEX REPLACE "  +" " " words "${text}")
foreach(needed "NAME" "SYNOPSIS" "DESCRIPTION" "KEYS" "FILES" "ENVIRONMENT" "EXIT STATUS"
               "*.dat" "kvstage.stg" "krivolan.exe" "ESCDELAY" "TERM" "80 columns"
               "Esc" "Enter" "Backspace" "Up, Down" "Shift+/" "R or r"
               "147" "127" "126" "128+n" "SIGTERM" "SIGHUP" "SIGINT" "SIGQUIT" "game's own"
               "OPTIONS" "--help" "--version" "--no-mouse" "NO_COLOR" "SIGNALS" "Ctrl-C"
               "SIGTSTP" "Ctrl-Z" "fg" "SIGPIPE" "SIGUSR1" "0x01" "0x00" "/dev/tty"
               "KVSTAGE_DOSBOX" "DOSBox's")
  string(FIND "${words}" "${needed}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page does not mention \"${needed}\"")
  endif()
endforeach()
string(REGEX MATCH "\n +1 +[A-Z]" statusone "${text}")
if(statusone STREQUAL "")
  message(FATAL_ERROR "the manual page lists no exit status 1")
endif()
