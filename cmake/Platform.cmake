# The platform backend: one source file per operating system, and the way
# into main that every target shares.
if(WIN32)
  add_library(vlakna_platform OBJECT platform/win32.cpp platform/main_entry.cpp)
else()
  find_package(Threads REQUIRED)
  add_library(vlakna_platform OBJECT platform/posix.cpp platform/main_entry.cpp)
  target_link_libraries(vlakna_platform PUBLIC Threads::Threads)
endif()
target_include_directories(vlakna_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# Every program that links this layer (the program, and the tests with
# GoogleTest's main) enters main through platform/main_entry.cpp, which notes
# the stack pointer the start-up called main with: a backtrace on the main
# thread ends there. The linker must see that file's reference to main, so
# it is left out of link-time optimisation.
target_link_options(vlakna_platform INTERFACE -Wl,--wrap=main)
set_source_files_properties(platform/main_entry.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)
