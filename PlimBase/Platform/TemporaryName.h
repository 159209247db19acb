#pragma once
// The temporary siblings of the replacing writers: an item is replaced by writing its new
// content beside it under a temporary name and renaming that over it. The name is hidden (a
// leading '.'), starts with at most the first kTemporaryPrefixMax bytes of the item's name (cut
// between characters, so it stays valid UTF-8 when the name is) and ends in ".plimcopy-" and a
// suffix unique to the process and unguessable, so it is never longer than kTemporaryNameMax
// bytes: any name a folder can hold can also be replaced.

#include <cstddef>
#include <string>

namespace plim
{

constexpr size_t kTemporaryPrefixMax = 40;
constexpr size_t kTemporaryNameMax = 96;

// A new temporary name for a sibling of the item inName. Another call gives another name; one
// that happens to be taken is for the caller's exclusive create to find.
std::string TemporarySiblingName(const std::string& inName);

// Whether inCandidate is a name that TemporarySiblingName(inName) gives (made by any process).
// Where inName is longer than kTemporaryPrefixMax bytes, the names of its siblings that start
// with the same bytes give the same names.
bool IsTemporarySiblingName(const std::string& inCandidate, const std::string& inName);

// Creates an empty regular file beside the item inName of the open folder inFolder under such a
// name (O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, permission bits inMode less the umask),
// trying further names while one is taken. Returns 0 with the name and the descriptor (the
// caller's to close), or the errno of the failure.
int CreateTemporarySiblingAt(int inFolder, const std::string& inName, unsigned inMode, std::string& outTemporary,
							 int& outDescriptor);

}  // namespace plim
