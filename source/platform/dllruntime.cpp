// The few pieces of the C++ runtime conduvia.dll provides itself, so that the statically
// linked runtime brings nothing the module never uses. The native module links the system's
// runtime and needs none of this.
#if defined(_WIN32)

#include <cstdlib>
#include <exception>
#include <new>

// No exception leaves the module: the runtime reaches terminate only on a broken invariant. The
// runtime's default handler first prints the exception's type, demangled, and brings the whole
// demangler and a formatted-output family along for that; this one ends the process as the
// default does after printing.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// How the runtime's containers report a failed growth. Every allocating step of the module catches
// any exception and answers with failure, so a plain bad_alloc is all they need; the runtime's own
// versions carry message strings and the string and exception classes behind them.
namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_length_error(const char*) { throw bad_alloc(); }
}  // namespace std

#endif  // defined(_WIN32)
