# The platform backend: one source file per operating system.
if(WIN32)
  add_library(vlakna_platform OBJECT platform/win32.cpp)
  # Every program that links this layer starts at its process entry, which
  # notes where the system called it and goes on to the C run-time's own
  # entry (platform/win32.cpp): a backtrace on the main thread ends at the
  # start-up.
  target_link_options(vlakna_platform INTERFACE -Wl,--entry=_PlatformProcessEntry)
else()
  find_package(Threads REQUIRED)
  add_library(vlakna_platform OBJECT platform/posix.cpp)
  target_link_libraries(vlakna_platform PUBLIC Threads::Threads)
endif()
target_include_directories(vlakna_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
