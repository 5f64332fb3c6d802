# Builds GCC's libbacktrace for a cross target from Debian's GCC source
# tarball, at build time (see cmake/Libbacktrace.cmake):
#
#   cmake -DTARBALL=... -DHOST=i686-w64-mingw32 -DCC=i686-w64-mingw32-gcc-win32
#         -DOUT=<build dir>/libbacktrace -P cmake/BuildLibbacktrace.cmake
#
# Unpacks only what libbacktrace's configure and make use, runs them, and
# leaves OUT/lib/libbacktrace.a and OUT/include/backtrace.h (and GCC's
# COPYING3 and COPYING.RUNTIME in OUT/src). OUT/stamp names
# the tarball (by checksum), the target and this recipe the build came from:
# when they have not changed, nothing is unpacked or built again.
cmake_minimum_required(VERSION 3.25)

foreach(_required TARBALL HOST CC OUT)
  if(NOT ${_required})
    message(FATAL_ERROR "BuildLibbacktrace.cmake needs -D${_required}=...")
  endif()
endforeach()

set(_library "${OUT}/lib/libbacktrace.a")
set(_header "${OUT}/include/backtrace.h")
set(_stamp "${OUT}/stamp")

file(SHA256 "${TARBALL}" _tarball_sum)
file(SHA256 "${CMAKE_CURRENT_LIST_FILE}" _recipe_sum)
set(_identity "tarball ${_tarball_sum}\nhost ${HOST}\ncompiler ${CC}\nrecipe ${_recipe_sum}\n")

if(EXISTS "${_stamp}" AND EXISTS "${_library}" AND EXISTS "${_header}")
  file(READ "${_stamp}" _built)
  if(_built STREQUAL _identity)
    # Asked again only because the tarball's time changed: the same sources,
    # already built. Newer outputs tell the build tool so.
    file(TOUCH "${_library}" "${_header}")
    message(STATUS "libbacktrace: already built from this tarball")
    return()
  endif()
endif()

string(TIMESTAMP _start "%s")
set(_source "${OUT}/src")
set(_build "${OUT}/build")
file(REMOVE_RECURSE "${_source}" "${_build}" "${_stamp}")
file(MAKE_DIRECTORY "${_source}" "${_build}" "${OUT}/lib" "${OUT}/include")

# The tarball's top folder is named after the release (gcc-12.2.0/...).
get_filename_component(_name "${TARBALL}" NAME)
string(REGEX MATCH "^gcc-[0-9.]+[0-9]" _top "${_name}")
if(NOT _top)
  message(FATAL_ERROR "libbacktrace: cannot tell the release from ${_name}")
endif()

function(_run step log)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${_build}" RESULT_VARIABLE _result
                  OUTPUT_FILE "${_build}/${log}" ERROR_FILE "${_build}/${log}")
  if(NOT _result EQUAL 0)
    file(READ "${_build}/${log}" _text)
    string(LENGTH "${_text}" _length)
    if(_length GREATER 4000)
      math(EXPR _from "${_length} - 4000")
      string(SUBSTRING "${_text}" ${_from} -1 _text)
    endif()
    message(FATAL_ERROR "libbacktrace: ${step} failed (${_result}); the end of ${_build}/${log}:\n${_text}")
  endif()
endfunction()

# libbacktrace's sources, the include folder its sources use, and the
# scripts at the top that its configure runs, with GCC's licence and its
# run-time library exception for the notices of the Windows zip
# (cmake/Packaging.cmake); the rest of GCC stays packed.
_run("unpacking ${_name}" unpack.log
     tar -xJf "${TARBALL}" -C "${_source}" --strip-components=1 --wildcards
     "${_top}/libbacktrace/*" "${_top}/include/*" "${_top}/config*" "${_top}/install-sh"
     "${_top}/ltmain.sh" "${_top}/missing" "${_top}/move-if-change"
     "${_top}/COPYING3" "${_top}/COPYING.RUNTIME")
string(TIMESTAMP _unpacked "%s")

# Optimised, without debug information of its own: the report never looks
# up libbacktrace's code, and the executable stays smaller.
_run("configure" configure.log
     sh "${_source}/libbacktrace/configure" --host=${HOST} "CC=${CC}" "CFLAGS=-O2")
cmake_host_system_information(RESULT _jobs QUERY NUMBER_OF_LOGICAL_CORES)
_run("make" make.log make -j${_jobs})

file(COPY_FILE "${_build}/.libs/libbacktrace.a" "${_library}")
file(COPY_FILE "${_source}/libbacktrace/backtrace.h" "${_header}")
file(WRITE "${_stamp}" "${_identity}")
string(TIMESTAMP _end "%s")
math(EXPR _unpack_seconds "${_unpacked} - ${_start}")
math(EXPR _all_seconds "${_end} - ${_start}")
message(STATUS "libbacktrace: built for ${HOST} in ${_all_seconds} s "
               "(unpacking ${_unpack_seconds} s)")
