#pragma once

// GCC 12 at -O3 reports -Wrestrict inside std::string code that it has
// inlined ("x" + std::to_string(n), s = "/"): false positives of that
// version (GCC bugs 105329 and 105651), which a Release build would show.
// A function it reports goes between these two; for other compilers they
// are nothing.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define NIMBO_GCC12_FALSE_RESTRICT_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define NIMBO_GCC12_FALSE_RESTRICT_END _Pragma("GCC diagnostic pop")
#else
#define NIMBO_GCC12_FALSE_RESTRICT_BEGIN
#define NIMBO_GCC12_FALSE_RESTRICT_END
#endif
