#pragma once
// The platform part of a loadable library: a bundle folder whose executable is a shared object,
// or a single shared-object file, opened with dlopen.

#include <string>

#include "VFilePath.h"

namespace plim
{

class XMacLibrary
{
public:
	XMacLibrary() = default;
	~XMacLibrary() { Unload(); }
	XMacLibrary(const XMacLibrary&) = delete;
	XMacLibrary& operator=(const XMacLibrary&) = delete;

	// Errors are pushed on the current context; false when nothing was loaded.
	bool Load(const VFilePath& inPath);
	void Unload();
	void* GetProcAddress(const VString& inName) const;
	// The loaded code stays mapped past Unload, for good; false when nothing is loaded.
	bool KeepMapped() const;
	bool IsBundle() const { return !fBundle.empty(); }
	// The bundle's folder and executable (POSIX), empty when not a bundle.
	const std::string& GetBundlePath() const { return fBundle; }
	const std::string& GetExecutablePath() const { return fExecutable; }

private:
	std::string fBundle;
	std::string fExecutable;
	void* fHandle = nullptr;
};

} // namespace plim
