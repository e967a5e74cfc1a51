// The module file's own resources, as Windows reads them: the version block and the resource
// table with "SKIN.XML". Only the Windows build has them; elsewhere a line says so.
#pragma once

#include <string>

namespace conduvia_host {

void printFileResources(const std::string& path);

}  // namespace conduvia_host
