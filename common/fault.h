// A fault of ours, which no input, setting or file of the user's can cause:
// a call out of order, a buffer the code itself made too small. It stops the
// program at once, saying what broke and where, instead of an error a user
// would take for something they could put right; nothing catches it, so a
// test or a core dump shows it where it happened.
//
// What a user can cause is never one of these: it is a Result
// (common/result.h) or the program's own error report.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vulqa {

[[noreturn]] inline void ProgrammingFault(const char* what, const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) {
  std::fprintf(stderr, "vulqa: programming fault at %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace vulqa
