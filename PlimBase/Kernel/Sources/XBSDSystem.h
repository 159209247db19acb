#pragma once
// The POSIX side of the executable search and the creation of symbolic links. A file is
// executable for this process when the execute bit of its owner is set (the effective user owns
// it), else that of its group (the effective group), else that of the others.

#include "PlimTypes.h"

namespace plim {

class VString;
class VFilePath;

class XBSDSystem
{
public:
	XBSDSystem() = delete;

	// A name with a "/" is taken as a path (made canonical); any other name is looked up in the
	// non-empty entries of PATH, in order (an empty entry never means the current folder). True
	// with the file's POSIX path; false with the path emptied.
	static bool SearchExecutablePosixPath(const VString& inName, VString& outPosixPath);
	// The same as a file path (set from the POSIX path); cleared when nothing is found.
	static bool SearchExecutablePath(const VString& inName, VFilePath& outPath);

	// Creates a symbolic link at inLinkPath pointing to inTarget; 0, or the POSIX error
	// ('POSX' << 32 | errno), which is also thrown.
	static VError CreateSymbolicLink(const char* inTarget, const char* inLinkPath);
};

}  // namespace plim
