#pragma once

// What the shared library offers. ELF: its other symbols are hidden. Windows: the DLL
// exports what is marked and its users import it from the DLL; the static library
// (TWSUPPORT_STATIC, which its users define too) marks nothing.
#if defined(_WIN32)
#  if defined(TWSUPPORT_STATIC)
#    define TWSUPPORT_API
#  elif defined(TWSUPPORT_BUILDING)
#    define TWSUPPORT_API __declspec(dllexport)
#  else
#    define TWSUPPORT_API __declspec(dllimport)
#  endif
#else
#  define TWSUPPORT_API __attribute__((visibility("default")))
#endif
