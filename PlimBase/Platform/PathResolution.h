#pragma once
// Resolving a path given on a command line: the absolute path of an existing item with its
// symbolic links, "." and ".." resolved (realpath), and whether it is a folder. Texts are UTF-8.
// The exact spelling must exist: the case-insensitive lookup of the file layer is not applied.

#include <string>

namespace plim {

// False when the path is empty or does not resolve to an existing item.
bool ResolveExistingPath(const std::string& inPath, std::string& outResolved, bool& outIsFolder);

}  // namespace plim
