#pragma once

// Symbols of the shared library are hidden unless marked.
#define TWSUPPORT_API __attribute__((visibility("default")))
