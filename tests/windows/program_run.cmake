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
get_filename_component(_program_name "${PROGRAM}" NAME_WE)
set(_out "${CMAKE_CURRENT_BINARY_DIR}/${_program_name}-run.out")
set(_err "${CMAKE_CURRENT_BINARY_DIR}/${_program_name}-run.err")
# Through files: a captured variable would lose every CR.
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
  INPUT_FILE ${_no_input}
  OUTPUT_FILE ${_out}
  ERROR_FILE ${_err}
  RESULT_VARIABLE status
  TIMEOUT 60)
# Compared as hexadecimal, since reading text drops CR bytes as well.
file(READ ${_out} out HEX)
file(READ ${_err} err)

if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}, expected 0")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "wrote to standard error:\n${err}")
endif()

function(hex text out_var)
  string(HEX "${text}" h)
  set(${out_var} ${h} PARENT_SCOPE)
endfunction()
hex("Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...\r\n" banner)
hex("Hlavni program: Vypocet VlaknoB skoncil.\r\n" closing)
hex("Hlavni program: Stiskni ENTER pro ukonceni ..." prompt)
hex("Vlakno 1\r\n" one)
hex("Vlakno 2\r\n" two)

string(LENGTH "${out}" size)
string(LENGTH "${banner}" banner_size)
string(LENGTH "${closing}${prompt}" tail_size)
math(EXPR body_size "${size} - ${banner_size} - ${tail_size}")
if(body_size LESS 60)  # one "Vlakno 1" and two "Vlakno 2" lines at least
  message(FATAL_ERROR "only ${size} hexadecimal digits:\n${out}")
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

string(REGEX MATCHALL "${one}" ones "${body}")
string(REGEX MATCHALL "${two}" twos "${body}")
list(LENGTH ones one_count)
list(LENGTH twos two_count)
math(EXPR lines_size "(${one_count} + ${two_count}) * 20")
if(NOT lines_size EQUAL body_size)
  string(SUBSTRING "${body}" 0 400 start)
  message(FATAL_ERROR "between the banner and the closing line, more than thread lines:\n${start}")
endif()
if(one_count LESS 1 OR two_count LESS 2)
  message(FATAL_ERROR "${one_count} \"Vlakno 1\" and ${two_count} \"Vlakno 2\" lines")
endif()
math(EXPR bytes "${size} / 2")
message(STATUS "${bytes} bytes: ${one_count} \"Vlakno 1\" and ${two_count} \"Vlakno 2\" lines")
