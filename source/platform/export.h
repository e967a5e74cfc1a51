// Marks the module's three entry points. On Windows the export definition file names them
// (with their ordinals); natively they are the only symbols with default visibility.
// Guarded by tests/module/module_file_test.cpp and tests/dllfile/exports_test.cpp.
#pragma once

#if defined(_WIN32)
#define CONDUVIA_EXPORT
#else
#define CONDUVIA_EXPORT __attribute__((visibility("default")))
#endif
