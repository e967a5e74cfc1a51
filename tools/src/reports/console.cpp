#include "reports/console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace conduvia_host {

namespace {

constexpr int kUnknownColumns = 80;

int columnsFromEnvironment() {
    const char* columns = std::getenv("COLUMNS");
    const int value = columns ? std::atoi(columns) : 0;
    return value > 0 ? value : kUnknownColumns;
}

}  // namespace

#if defined(_WIN32)
bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    return columnsFromEnvironment();
}

void useUnixLineEnds() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void bufferConsoleOutput() {
    if (stdoutIsTerminal()) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

std::string nativePath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}
#else
bool stdoutIsTerminal() { return isatty(fileno(stdout)) != 0; }

int terminalColumns() {
    winsize size{};
    if (ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return columnsFromEnvironment();
}

void useUnixLineEnds() {}

void bufferConsoleOutput() {}

std::string nativePath(std::string path) {
    // dlopen looks a bare file name up on the library path; the command line means this folder.
    if (path.find('/') == std::string::npos) path.insert(0, "./");
    return path;
}
#endif

}  // namespace conduvia_host
