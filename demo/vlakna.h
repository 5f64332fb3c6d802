// The two thread routines. The assembler names are the names a run-time
// error report shows for them.
#pragma once

#include "platform/platform.h"

/// Runs on the started thread: prints "Vlakno 1" until told to stop by A.
[[gnu::noinline]] platform::ThreadResult PLATFORM_THREAD_ENTRY
VlaknoA(void* LibovolnaData) asm("VLAKNOA");

/// Runs on the main thread: prints "Vlakno 2" until B says VlaknoA is done.
[[gnu::noinline]] platform::ThreadResult PLATFORM_THREAD_ENTRY
VlaknoB(void* LibovolnaData) asm("VLAKNOB");
