// Lets the compiler check the arguments of the printf-style routines. MinGW's own printf is
// the C99 one (__USE_MINGW_ANSI_STDIO), so it is checked as such rather than as Microsoft's.
#pragma once

#if defined(__MINGW32__)
#define PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(gnu_printf, format_index, first_argument)))
#elif defined(__GNUC__)
#define PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define PRINTF_FORMAT(format_index, first_argument)
#endif
