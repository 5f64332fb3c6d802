# The reader of the program's debug information for the error report: GCC's
# libbacktrace on every target. GCC ships it with the compiler, and clang
# builds use GCC's copy; for mingw-w64, which ships none, it is built from
# GCC's sources (cmake/Libbacktrace.cmake). A toolchain with neither gets the
# backend that shows bare addresses.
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
  add_library(vlakna_libbacktrace INTERFACE)
  # Only backtrace.h from the compiler's own directory, not its other headers.
  configure_file(${_vlakna_backtrace_include}/backtrace.h
                 ${CMAKE_CURRENT_BINARY_DIR}/libbacktrace/backtrace.h COPYONLY)
  target_include_directories(vlakna_libbacktrace SYSTEM INTERFACE
                             ${CMAKE_CURRENT_BINARY_DIR}/libbacktrace)
  target_link_libraries(vlakna_libbacktrace INTERFACE ${_vlakna_backtrace_lib})
elseif(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/Libbacktrace.cmake)
  if(TARGET vlakna_libbacktrace)
    message(STATUS "Line information: libbacktrace, built from ${VLAKNA_GCC_SOURCE_TARBALL}")
  endif()
endif()

if(TARGET vlakna_libbacktrace)
  # backtrace.h takes <stdint.h> for granted only with glibc.
  target_compile_definitions(vlakna_libbacktrace INTERFACE HAVE_STDINT_H=1)
  add_library(vlakna_line_info OBJECT console/line_info_libbacktrace.cpp)
  target_link_libraries(vlakna_line_info PUBLIC vlakna_libbacktrace)
else()
  message(STATUS "Line information: none (bare addresses)")
  add_library(vlakna_line_info OBJECT console/line_info_none.cpp)
endif()
target_include_directories(vlakna_line_info PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
