# The reader of the executable's debug information for the error report.
# GCC ships libbacktrace with the compiler; clang builds use GCC's copy. A
# toolchain without it gets the backend that shows bare addresses.
set(_vlakna_backtrace_lib "")
foreach(_compiler ${CMAKE_CXX_COMPILER} gcc)
  execute_process(COMMAND ${_compiler} -print-file-name=libbacktrace.a
                  OUTPUT_VARIABLE _lib OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${_compiler} -print-file-name=include
                  OUTPUT_VARIABLE _include OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${_lib}" AND EXISTS "${_lib}" AND EXISTS "${_include}/backtrace.h")
    set(_vlakna_backtrace_lib "${_lib}")
    set(_vlakna_backtrace_include "${_include}")
    break()
  endif()
  if(CMAKE_CROSSCOMPILING)
    break()  # the host's gcc builds for another target
  endif()
endforeach()

if(_vlakna_backtrace_lib)
  message(STATUS "Line information: libbacktrace (${_vlakna_backtrace_lib})")
  add_library(vlakna_line_info OBJECT console/line_info_libbacktrace.cpp)
  # Only backtrace.h from the compiler's own directory, not its other headers.
  configure_file(${_vlakna_backtrace_include}/backtrace.h
                 ${CMAKE_CURRENT_BINARY_DIR}/libbacktrace/backtrace.h COPYONLY)
  target_include_directories(vlakna_line_info SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/libbacktrace)
  target_link_libraries(vlakna_line_info PUBLIC ${_vlakna_backtrace_lib})
else()
  message(STATUS "Line information: none (bare addresses)")
  add_library(vlakna_line_info OBJECT console/line_info_none.cpp)
endif()
target_include_directories(vlakna_line_info PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
