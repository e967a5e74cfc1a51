/*
 * Joins the version and build number, both fixed by macros at compile time, with the target's
 * name; compilation stops if either macro is undefined.
 */
#include "version.h"

#ifndef CONDUVIA_HOST_VERSION
#error "CONDUVIA_HOST_VERSION must hold the project's version"
#endif
#ifndef CONDUVIA_HOST_BUILD
#error "CONDUVIA_HOST_BUILD must hold the project's build number"
#endif

namespace conduvia_host {

std::string programVersion() {
#if defined(_WIN32)
    const char* target = "Windows x86-64";
#else
    const char* target = "native";
#endif
    return std::string("conduvia-host ") + CONDUVIA_HOST_VERSION + " (build " + CONDUVIA_HOST_BUILD + ", " + target +
           ")";
}

}  // namespace conduvia_host
