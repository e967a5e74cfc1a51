// The few lines that differ between Windows and Linux for the program's own output.
#pragma once

#include <string>

namespace conduvia_host {

bool stdoutIsTerminal();
// The terminal's width in columns when stdout is one and says so; else $COLUMNS; else 80.
int terminalColumns();
// Windows: stdout and stderr write '\n' as it is, so piped output reads the same on both systems.
void useUnixLineEnds();
// On a Windows console stdout goes out in large blocks, written when the program flushes (a
// meter redraw, the end): each console write is costly, under wine many times over. On one file
// or pipe with stderr (2>&1), stdout goes out a line at a time (a call at a time on Windows), so
// that a line on stderr lands whole and where it happened.
void bufferConsoleOutput();
// The module path as the loader should get it: on Windows with '\', the separator LoadLibraryW
// documents; elsewhere a bare file name is taken in the current folder, not on the library path.
std::string nativePath(std::string path);

}  // namespace conduvia_host
