#include "console.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace conduvia_host {

#if defined(_WIN32)
bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

void useUnixLineEnds() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::string nativePath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}
#else
bool stdoutIsTerminal() { return isatty(fileno(stdout)) != 0; }

void useUnixLineEnds() {}

std::string nativePath(std::string path) {
    // dlopen looks a bare file name up on the library path; the command line means this folder.
    if (path.find('/') == std::string::npos) path.insert(0, "./");
    return path;
}
#endif

}  // namespace conduvia_host
