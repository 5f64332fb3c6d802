# One run of the program under the emulator (or none, on Windows itself),
# with standard input at its end and standard output a pipe: it must print
# the banner, its thread lines and the closing line, each ending in CR LF,
# then the prompt with no line end, write nothing to standard error and end
# with status 0 without waiting for input.
#
#   cmake -DEMULATOR=wine -DPROGRAM=vlakna.exe -P program_run.cmake

if(WIN32)
  set(_no_input NUL)
else()
  set(_no_input /dev/null)
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
  INPUT_FILE ${_no_input}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status
  TIMEOUT 60)

if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}, expected 0; output ends:\n${out}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "wrote to standard error:\n${err}")
endif()

set(banner "Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...\r\n")
set(closing "Hlavni program: Vypocet VlaknoB skoncil.\r\n")
set(prompt "Hlavni program: Stiskni ENTER pro ukonceni ...")

string(LENGTH "${out}" size)
string(LENGTH "${banner}" banner_size)
string(LENGTH "${closing}${prompt}" tail_size)
math(EXPR body_size "${size} - ${banner_size} - ${tail_size}")
if(body_size LESS 30)  # one "Vlakno 1" and two "Vlakno 2" lines at least
  message(FATAL_ERROR "only ${size} bytes:\n${out}")
endif()
string(SUBSTRING "${out}" 0 ${banner_size} head)
math(EXPR tail_start "${size} - ${tail_size}")
string(SUBSTRING "${out}" ${tail_start} -1 tail)
string(SUBSTRING "${out}" ${banner_size} ${body_size} body)
if(NOT head STREQUAL banner)
  message(FATAL_ERROR "does not start with the banner and CR LF:\n${head}")
endif()
if(NOT tail STREQUAL "${closing}${prompt}")
  message(FATAL_ERROR "does not end with the closing line and the bare prompt:\n${tail}")
endif()

string(REGEX MATCHALL "Vlakno 1\r\n" ones "${body}")
string(REGEX MATCHALL "Vlakno 2\r\n" twos "${body}")
list(LENGTH ones one_count)
list(LENGTH twos two_count)
string(REGEX REPLACE "Vlakno [12]\r\n" "" rest "${body}")
if(NOT rest STREQUAL "")
  string(SUBSTRING "${rest}" 0 200 rest)
  message(FATAL_ERROR "between the banner and the closing line, more than thread lines:\n${rest}")
endif()
if(one_count LESS 1 OR two_count LESS 2)
  message(FATAL_ERROR "${one_count} \"Vlakno 1\" and ${two_count} \"Vlakno 2\" lines")
endif()
message(STATUS "${size} bytes: ${one_count} \"Vlakno 1\" and ${two_count} \"Vlakno 2\" lines")
