// The way into main: it notes the stack pointer with which the run-time
// start-up called main, and adds nothing else.
//
// Every program that links the platform layer is linked with --wrap=main
// (cmake/Platform.cmake), so the start-up's call of main reaches __wrap_main
// below. It stores its caller's stack pointer as it was before the call and
// jumps on to main itself (__real_main), with the stack, the arguments and
// the return address as it found them: it makes no frame, main returns
// straight into the start-up, and no address in a report moves.
//
// The frames of main and of everything it calls lie below that stack
// pointer; the start-up's own lie at or above it. That ends a backtrace of
// the main thread at the start-up on every target alike, whatever the
// start-up keeps of a frame chain: glibc on AArch64 keeps frame records all
// the way to _start, x86-64 glibc none, mingw-w64's start-up one of its own.
//
// This file is compiled without link-time optimisation (cmake/Platform.cmake):
// the optimiser cannot see the assembler's reference to __real_main, which
// is main, and would drop a main that nothing else calls.
#include <cstdint>

#include "platform/platform.h"

extern "C" {
// Written once, by the main thread on its way into main, before any other
// thread exists; 0 in an image whose main was never entered this way.
std::uintptr_t platformMainCallerStack = 0;
}

// A C name as the assembler spells it: with the compiler's prefix for such
// names (an underscore on 32-bit Windows, none on Linux).
#define PLATFORM_JOIN(prefix, name) #prefix #name
#define PLATFORM_EXPAND(prefix, name) PLATFORM_JOIN(prefix, name)
#define PLATFORM_ASM_NAME(name) PLATFORM_EXPAND(__USER_LABEL_PREFIX__, name)

#define PLATFORM_WRAP_MAIN PLATFORM_ASM_NAME(__wrap_main)
#define PLATFORM_REAL_MAIN PLATFORM_ASM_NAME(__real_main)
#define PLATFORM_STACK PLATFORM_ASM_NAME(platformMainCallerStack)

// The symbol's type and size, which ELF's tools show; PE has no such notes.
#if defined(__ELF__)
#define PLATFORM_FUNCTION_TYPE ".type " PLATFORM_WRAP_MAIN ", %function\n"
#define PLATFORM_FUNCTION_SIZE ".size " PLATFORM_WRAP_MAIN ", . - " PLATFORM_WRAP_MAIN "\n"
#else
#define PLATFORM_FUNCTION_TYPE ""
#define PLATFORM_FUNCTION_SIZE ""
#endif

// A branch target's landing mark, where the build asks for one: the
// start-up calls main through a pointer.
#if defined(__CET__) && (__CET__ & 1)
#define PLATFORM_LANDING "endbr64\n"
#elif defined(__ARM_FEATURE_BTI_DEFAULT)
#define PLATFORM_LANDING "bti c\n"
#else
#define PLATFORM_LANDING ""
#endif

// clang-format off
#if defined(__x86_64__)
// The call pushed the return address: the caller's stack pointer lay one
// slot above the one at entry. r11 is scratch at a call.
#define PLATFORM_NOTE_CALLER_STACK               \
  "leaq 8(%rsp), %r11\n"                         \
  "movq %r11, " PLATFORM_STACK "(%rip)\n"        \
  "jmp " PLATFORM_REAL_MAIN "\n"
#elif defined(__i386__)
// As on x86-64, with 4-byte slots; main's arguments lie on the stack and
// eax is scratch at a call.
#define PLATFORM_NOTE_CALLER_STACK               \
  "leal 4(%esp), %eax\n"                         \
  "movl %eax, " PLATFORM_STACK "\n"              \
  "jmp " PLATFORM_REAL_MAIN "\n"
#elif defined(__aarch64__)
// A call leaves the stack pointer as it is and the return address in x30;
// x16 and x17 are the scratch registers a call may clobber.
#define PLATFORM_NOTE_CALLER_STACK               \
  "mov x16, sp\n"                                \
  "adrp x17, " PLATFORM_STACK "\n"               \
  "str x16, [x17, :lo12:" PLATFORM_STACK "]\n"   \
  "b " PLATFORM_REAL_MAIN "\n"
#else
#error "the way into main is written for x86-64, 32-bit x86 and AArch64"
#endif

asm(".text\n"
    ".p2align 4\n"
    ".globl " PLATFORM_WRAP_MAIN "\n"
    PLATFORM_FUNCTION_TYPE
    PLATFORM_WRAP_MAIN ":\n"
    PLATFORM_LANDING
    PLATFORM_NOTE_CALLER_STACK
    PLATFORM_FUNCTION_SIZE);
// clang-format on

namespace platform {

std::uintptr_t MainCallerStack() {
  return platformMainCallerStack;
}

}  // namespace platform
