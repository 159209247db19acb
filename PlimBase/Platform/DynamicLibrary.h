#pragma once
// The Linux layer under loadable libraries: dlopen of a shared object (never widening its
// permission bits: a file that lacks them fails with the loader's error), symbol look-up, the
// executable of a bundle folder, and the repair of a framework's links that a copy turned into
// plain files.

#include <string>

namespace plim {

// dlopen with RTLD_NOW | RTLD_GLOBAL; null with the loader's text in outReason on failure.
void* OpenSharedObject(const std::string& inPath, std::string& outReason);
void CloseSharedObject(void* inHandle);
// Keeps an open shared object mapped for the rest of the process (RTLD_NODELETE): closing its
// handles no longer unmaps it, and opening it again finds the same code and statics. False when
// the loader refuses.
bool KeepSharedObjectMapped(void* inHandle);
void* FindSharedObjectSymbol(void* inHandle, const std::string& inName);

// The executable of a bundle folder: "Contents/MacOS/<CFBundleExecutable>" of its Info.plist,
// else, for "Name.framework", "Name" or "Versions/Current/Name" inside it. Empty when none exists.
std::string BundleExecutablePath(const std::string& inBundlePath);

enum class LinkRepair
{
	kDone,		  // already a link, or replaced by one
	kReadFailed,  // the entry could not be read
	kBadXSym,	  // an "XSym" text with fewer than four lines
	kUnsafeTarget, // the target is absolute or leads out of the bundle
	kLinkFailed	  // the link could not be made
};
// When the entry (relative to the bundle) is a plain file, reads its target (the fourth line of
// an "XSym" text, else the whole text) and replaces it by a symbolic link to it. The target must
// be relative and, resolved from the entry's folder, stay inside the bundle.
LinkRepair RepairBundleLink(const std::string& inBundlePath, const std::string& inEntry, int& outErrno);

} // namespace plim
