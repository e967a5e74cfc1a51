// The program's own version and build, independent of any module it loads.
#pragma once

#include <string>

namespace conduvia_host {

// "conduvia-host 1.4.0 (build 1452, Windows x86-64)"
std::string programVersion();

}  // namespace conduvia_host
