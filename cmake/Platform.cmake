# The platform backend: one source file per operating system.
if(WIN32)
  add_library(vlakna_platform OBJECT platform/win32.cpp)
else()
  find_package(Threads REQUIRED)
  add_library(vlakna_platform OBJECT platform/posix.cpp)
  target_link_libraries(vlakna_platform PUBLIC Threads::Threads)
endif()
target_include_directories(vlakna_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
