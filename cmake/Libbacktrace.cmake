# GCC's libbacktrace for a toolchain that ships none (mingw-w64): built once
# into the build tree from Debian's gcc-12-source package, as a step of the
# build (cmake/BuildLibbacktrace.cmake). Nothing of GCC is kept in the
# repository. Defines the target vlakna_libbacktrace, the library with its
# header, when the source tarball is there.
set(VLAKNA_GCC_SOURCE_TARBALL "/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz" CACHE FILEPATH
    "GCC's source tarball (Debian's gcc-12-source) to build libbacktrace from")

if(NOT EXISTS "${VLAKNA_GCC_SOURCE_TARBALL}")
  message(WARNING "No ${VLAKNA_GCC_SOURCE_TARBALL} (Debian's gcc-12-source): the report "
                  "shows bare addresses. scripts/install-windows-tools.sh installs it.")
  return()
endif()

# The C compiler of the toolchain file builds it; the project itself needs
# only C++.
if(NOT CMAKE_C_COMPILER)
  message(FATAL_ERROR "The toolchain file must name CMAKE_C_COMPILER to build libbacktrace")
endif()
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine OUTPUT_VARIABLE _vlakna_target
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(_vlakna_backtrace_dir "${CMAKE_BINARY_DIR}/libbacktrace")
set(_vlakna_backtrace_outputs "${_vlakna_backtrace_dir}/lib/libbacktrace.a"
                              "${_vlakna_backtrace_dir}/include/backtrace.h")
add_custom_command(
  OUTPUT ${_vlakna_backtrace_outputs}
  COMMAND ${CMAKE_COMMAND} "-DTARBALL=${VLAKNA_GCC_SOURCE_TARBALL}" "-DHOST=${_vlakna_target}"
          "-DCC=${CMAKE_C_COMPILER}" "-DOUT=${_vlakna_backtrace_dir}"
          -P ${CMAKE_CURRENT_LIST_DIR}/BuildLibbacktrace.cmake
  DEPENDS "${VLAKNA_GCC_SOURCE_TARBALL}" ${CMAKE_CURRENT_LIST_DIR}/BuildLibbacktrace.cmake
  COMMENT "Building libbacktrace for ${_vlakna_target} from ${VLAKNA_GCC_SOURCE_TARBALL}"
  VERBATIM)
add_custom_target(vlakna_libbacktrace_build DEPENDS ${_vlakna_backtrace_outputs})

add_library(vlakna_libbacktrace INTERFACE)
target_include_directories(vlakna_libbacktrace SYSTEM INTERFACE "${_vlakna_backtrace_dir}/include")
target_link_libraries(vlakna_libbacktrace INTERFACE "${_vlakna_backtrace_dir}/lib/libbacktrace.a")
# The header and the library exist only once the step has run.
add_dependencies(vlakna_libbacktrace vlakna_libbacktrace_build)
