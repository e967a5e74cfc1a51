// Marks the module's three entry points. On Windows the export definition file names them
// (with their ordinals); natively they are the only symbols with default visibility.
#pragma once

#if defined(_WIN32)
#define CONDUVIA_EXPORT
#else
#define CONDUVIA_EXPORT __attribute__((visibility("default")))
#endif
