#pragma once
// GCC 12 at -O3 gives false warnings from inside the standard library's
// inline code for two kinds of statement. These brackets silence one warning
// around one such statement; nothing else is silenced.
//
// "-Wrestrict": a literal added to a std::string temporary (" " + s) puts the
// literal at the temporary's front, which GCC 12 takes for a copy of the
// string onto itself.
// "-Wmaybe-uninitialized": a std::variant moved into a Result, whose
// members other than the held one GCC 12 takes for read when the moved-from
// value is destroyed.

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define VOSTREL_PRAGMA_(x) _Pragma(#x)
#define VOSTREL_GCC12_FALSE_WARNING_BEGIN(flag) \
  _Pragma("GCC diagnostic push") VOSTREL_PRAGMA_(GCC diagnostic ignored flag)
#define VOSTREL_GCC12_FALSE_WARNING_END _Pragma("GCC diagnostic pop")
#else
#define VOSTREL_GCC12_FALSE_WARNING_BEGIN(flag)
#define VOSTREL_GCC12_FALSE_WARNING_END
#endif
