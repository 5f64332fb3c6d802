// What the benchmark's small programs share: a monotonic clock, and the way
// they give up on a failed call of their own.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static inline int64_t NowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Says which call failed and ends with `status`, which each program picks so
// that its own failure cannot pass for a status of the program it measures.
static inline void DieWith(const char* what, int status) {
  perror(what);
  exit(status);
}
