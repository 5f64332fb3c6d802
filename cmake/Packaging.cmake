# Installing the program and packaging it for download.
#
# The same install() rules serve `cmake --install` into any prefix and CPack,
# which makes from them the Debian package of a Linux build
# (vlakna_<version>_<arch>.deb) or the zip of the Windows build
# (vlakna-<version>-win32.zip). scripts/package.sh builds and packs every
# target into build/packages/. The program is installed as built: its debug
# information is what the run-time error report reads for names and lines.

set(_vlakna_packaging "${PROJECT_SOURCE_DIR}/packaging")
# The notices are written by the project's Python tools (tools/packages/),
# run as modules of the package with the system's Python.
set(_vlakna_notice_writer "${PROJECT_SOURCE_DIR}/tools/packages")
set(_vlakna_write_notices ${CMAKE_COMMAND} -E env "PYTHONPATH=${PROJECT_SOURCE_DIR}"
    /usr/bin/python3 -B -m tools.packages.write_notices)
set(_vlakna_generated "${PROJECT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${_vlakna_generated}")

# The packaged files made here are made again when their sources change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/README.md"
  "${PROJECT_SOURCE_DIR}/LICENSE"
  "${_vlakna_packaging}/changelog"
  "${_vlakna_packaging}/description.txt"
  "${_vlakna_packaging}/copyright.in"
  "${_vlakna_notice_writer}/write_notices.py"
  "${_vlakna_notice_writer}/linked_libraries.py")

# Installing (and CPack, which installs first) takes what is built and
# builds nothing itself, so that packing never builds the tests:
# scripts/package.sh builds the program alone before it packs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_PACKAGE_NAME vlakna)
set(CPACK_PACKAGE_VENDOR "The vlakna authors")
set(CPACK_PACKAGE_CONTACT "The vlakna authors <vlakna@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two threads printing at once under preemptive scheduling")
# Read here, not named as CPACK_PACKAGE_DESCRIPTION_FILE, which CPack would
# hand to the Debian generator with its quotes turned into XML entities.
file(READ "${_vlakna_packaging}/description.txt" CPACK_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_PACKAGE_DESCRIPTION}" CPACK_PACKAGE_DESCRIPTION)
# Values reach CPack's configuration as they are, quotes and all.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
# Stripping would take away the debug information the report reads.
set(CPACK_STRIP_FILES OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # One folder with the program and its texts, the line ends Notepad reads.
  function(_vlakna_crlf_copy source destination)
    file(READ "${source}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${destination}" "${text}")
  endfunction()
  _vlakna_crlf_copy("${PROJECT_SOURCE_DIR}/README.md" "${_vlakna_generated}/README.txt")
  _vlakna_crlf_copy("${PROJECT_SOURCE_DIR}/LICENSE" "${_vlakna_generated}/LICENSE.txt")

  # The notices of the libraries linked into vlakna.exe, written after the
  # link from its map (tools/packages/write_notices.py), with the texts the
  # toolchain ships: libbacktrace's licence from the head of its header,
  # GCC's licence and run-time library exception from the GCC sources it is
  # built from (cmake/Libbacktrace.cmake), mingw-w64's copyright file.
  set(_vlakna_notices "${_vlakna_generated}/THIRD-PARTY-NOTICES.txt")
  set(_vlakna_mingw_copyright "/usr/share/doc/mingw-w64-${CMAKE_SYSTEM_PROCESSOR}-dev/copyright")
  set(_vlakna_notice_texts "mingw-w64=${_vlakna_mingw_copyright}")
  if(TARGET vlakna_libbacktrace)
    list(APPEND _vlakna_notice_texts
         "libbacktrace=${_vlakna_backtrace_dir}/include/backtrace.h"
         "gcc=${_vlakna_backtrace_dir}/src/COPYING.RUNTIME,${_vlakna_backtrace_dir}/src/COPYING3")
  else()
    list(APPEND _vlakna_notice_texts "gcc=/usr/share/doc/gcc-mingw-w64-base/copyright")
  endif()
  add_custom_command(
    OUTPUT "${_vlakna_notices}"
    COMMAND ${_vlakna_write_notices} zip
            --link-map "${VLAKNA_LINK_MAP}" --program vlakna.exe --out "${_vlakna_notices}"
            ${_vlakna_notice_texts}
    DEPENDS vlakna "${_vlakna_notice_writer}/write_notices.py" "${_vlakna_notice_writer}/linked_libraries.py"
    COMMENT "Writing the notices of the libraries linked into vlakna.exe"
    VERBATIM)
  add_custom_target(vlakna_packaged_files DEPENDS "${_vlakna_notices}")

  install(TARGETS vlakna RUNTIME DESTINATION .)
  install(FILES "${_vlakna_generated}/README.txt" "${_vlakna_generated}/LICENSE.txt" "${_vlakna_notices}"
          DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "vlakna-${PROJECT_VERSION}-win32")
else()
  include(GNUInstallDirs)

  # The Debian copyright file in its machine-readable form, with the
  # licence's text from LICENSE: the lines after its copyright line, each
  # indented by one space, an empty one written as " .".
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" _licence)
  string(FIND "${_licence}" "Permission is hereby granted" _start)
  if(_start LESS 0)
    message(FATAL_ERROR "LICENSE: no MIT permission notice for the Debian copyright file")
  endif()
  string(SUBSTRING "${_licence}" ${_start} -1 _licence)
  string(STRIP "${_licence}" _licence)
  string(REPLACE "\n\n" "\n.\n" _licence "${_licence}")
  string(REPLACE "\n" "\n " VLAKNA_LICENCE_TEXT " ${_licence}")
  # libbacktrace, linked in for the report's lines, is under a licence of
  # its own, which goes with the program: its paragraphs, from the licence
  # comment at the head of the backtrace.h it is built with.
  set(VLAKNA_LIBBACKTRACE_PARAGRAPHS "")
  if(TARGET vlakna_libbacktrace)
    execute_process(COMMAND ${_vlakna_write_notices}
                            debian-libbacktrace --out "${_vlakna_generated}/copyright-libbacktrace"
                            "${_vlakna_backtrace_include}/backtrace.h"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${_vlakna_generated}/copyright-libbacktrace" VLAKNA_LIBBACKTRACE_PARAGRAPHS)
    string(STRIP "${VLAKNA_LIBBACKTRACE_PARAGRAPHS}" VLAKNA_LIBBACKTRACE_PARAGRAPHS)
    set(VLAKNA_LIBBACKTRACE_PARAGRAPHS "\n\n${VLAKNA_LIBBACKTRACE_PARAGRAPHS}")
  endif()
  configure_file("${_vlakna_packaging}/copyright.in" "${_vlakna_generated}/copyright" @ONLY)

  # The changelog and the manual page, compressed the way Debian wants
  # them: at the best level, with no name or time stamp in the gzip header.
  configure_file("${_vlakna_packaging}/vlakna.1.in" "${_vlakna_generated}/vlakna.1" @ONLY)
  foreach(_pair "${_vlakna_packaging}/changelog=changelog.gz"
                "${_vlakna_generated}/vlakna.1=vlakna.1.gz")
    string(REPLACE "=" ";" _pair "${_pair}")
    list(GET _pair 0 _source)
    list(GET _pair 1 _compressed)
    execute_process(COMMAND gzip -9 -n -c
                    INPUT_FILE "${_source}" OUTPUT_FILE "${_vlakna_generated}/${_compressed}"
                    RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "gzip of ${_source} failed: ${_status}")
    endif()
  endforeach()

  install(TARGETS vlakna RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${PROJECT_SOURCE_DIR}/README.md"
                "${_vlakna_generated}/copyright"
                "${_vlakna_generated}/changelog.gz"
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES "${_vlakna_generated}/vlakna.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES "${_vlakna_packaging}/lintian-overrides"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vlakna)

  set(CPACK_GENERATOR DEB)
  # Debian's name for the processor the program is built for, which is not
  # the build machine's when cross-building.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_CROSSCOMPILING)
    message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: "
                    "the package would be labelled for the build machine")
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION education)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The program is linked statically: it depends on no other package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # Every file of the Debian package is written when CMake configures.
  add_custom_target(vlakna_packaged_files)
endif()

include(CPack)
