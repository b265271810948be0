#pragma once

// Symbols of twsupport-qt are hidden unless marked.
#define TWSUPPORT_QT_API __attribute__((visibility("default")))
