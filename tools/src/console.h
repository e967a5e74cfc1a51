// The few lines that differ between Windows and Linux for the program's own output.
#pragma once

#include <string>

namespace conduvia_host {

bool stdoutIsTerminal();
// Windows: stdout and stderr write '\n' as it is, so piped output reads the same on both systems.
void useUnixLineEnds();
// Windows: '/' becomes '\', the separator LoadLibraryW documents. Elsewhere the path as it is.
std::string nativePath(std::string path);

}  // namespace conduvia_host
