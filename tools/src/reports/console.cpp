/*
 * Answers what stdout is connected to and how wide it is, and sets how the two output streams are
 * translated and buffered. Each platform has its own half, chosen by the preprocessor, and both
 * share the fallback for the width. The buffering calls belong before the first output, since
 * setvbuf is only valid on a stream not yet used.
 */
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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace conduvia_host {

namespace {

constexpr int kUnknownColumns = 80;

int columnsFromEnvironment() {
    const char* columns = std::getenv("COLUMNS");
    // atoi gives 0 for text that is no number, so that case, like a zero or negative width, falls
    // back to 80.
    const int value = columns ? std::atoi(columns) : 0;
    return value > 0 ? value : kUnknownColumns;
}

}  // namespace

#if defined(_WIN32)
bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        // The window's edges are inclusive: 0 to 79 makes 80 columns.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    return columnsFromEnvironment();
}

void useUnixLineEnds() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Whether stdout and stderr are one file or one pipe (2>&1). Two pipes cannot be told apart here:
// they count as one.
bool stdoutIsStderr() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (out == err) return true;
    if (GetFileType(out) == FILE_TYPE_PIPE && GetFileType(err) == FILE_TYPE_PIPE) return true;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    // The volume's serial number and both halves of the file index together identify a file. If
    // either query fails, the two count as different.
    return GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(err, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

void bufferConsoleOutput() {
    if (stdoutIsTerminal())
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    else if (stdoutIsStderr())
        std::setvbuf(stdout, nullptr, _IONBF, 0);  // this runtime has no line buffering
}

std::string nativePath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}
#else
bool stdoutIsTerminal() { return isatty(fileno(stdout)) != 0; }

int terminalColumns() {
    winsize size{};
    // A terminal may report 0 columns when it does not know its size; the environment then
    // decides.
    if (ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return columnsFromEnvironment();
}

void useUnixLineEnds() {}

void bufferConsoleOutput() {
    struct stat out {
    }, err{};
    // Equal device and inode mean one file or pipe. A terminal keeps the C library's own
    // buffering.
    if (!stdoutIsTerminal() && fstat(fileno(stdout), &out) == 0 && fstat(fileno(stderr), &err) == 0 &&
        out.st_dev == err.st_dev && out.st_ino == err.st_ino)
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

std::string nativePath(std::string path) {
    // dlopen looks a bare file name up on the library path; the command line means this folder.
    if (path.find('/') == std::string::npos) path.insert(0, "./");
    return path;
}
#endif

}  // namespace conduvia_host
