#include "UpdaterFolderProof.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "FileSystemOps.h"
#include "UpdaterLog.h"
#include "VString.h"

using namespace plim;
using namespace updater_swap;

bool updater_swap::sWithoutBirthTimes = false;

namespace
{

uint64_t Mixed(uint64_t inValue)
{
	// splitmix64's finaliser: the digest sums the entries' hashes, which must spread.
	inValue ^= inValue >> 30;
	inValue *= 0xbf58476d1ce4e5b9ull;
	inValue ^= inValue >> 27;
	inValue *= 0x94d049bb133111ebull;
	return inValue ^ (inValue >> 31);
}

uint64_t Hash(const std::string& inBytes)
{
	uint64_t hash = 14695981039346656037ull; // FNV-1a
	for (const unsigned char c : inBytes)
	{
		hash ^= c;
		hash *= 1099511628211ull;
	}
	return Mixed(hash);
}

// The digest of the tree at inPath: each entry below it (links not followed) by relative path and
// kind, with the size and modification time of each entry but a folder (a folder's own times
// change with its entries). The entries' hashes are summed, so the order of a listing does not
// matter. 0 when the tree cannot be walked whole or holds nothing.
uint64_t TreeDigest(const std::string& inPath)
{
	namespace fs = std::filesystem;
	std::error_code error;
	const fs::path root = WithoutTrailingSlashes(inPath);
	uint64_t digest = 0;
	bool any = false;
	fs::recursive_directory_iterator it(root, error);
	for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
	{
		struct stat status;
		if (::lstat(it->path().c_str(), &status) != 0)
			return 0;
		std::string entry = it->path().lexically_relative(root).string();
		entry.push_back('\0');
		entry += std::to_string(unsigned(status.st_mode & S_IFMT));
		if (!S_ISDIR(status.st_mode))
		{
			for (const long long field : {static_cast<long long>(status.st_size), static_cast<long long>(status.st_mtim.tv_sec),
			                              static_cast<long long>(status.st_mtim.tv_nsec)})
			{
				entry.push_back(' ');
				entry += std::to_string(field);
			}
		}
		digest += Hash(entry);
		any = true;
	}
	return error || !any ? 0 : digest;
}

// Whether the regular files at inA and inB hold the same bytes, or the links there the same text
// (neither is followed). False when either cannot be read.
bool SameContents(const std::string& inA, const std::string& inB, bool inLink)
{
	if (inLink)
	{
		std::string a, b;
		return ReadLinkText(inA.c_str(), a) == 0 && ReadLinkText(inB.c_str(), b) == 0 && a == b;
	}
	const int a = ::open(inA.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	const int b = a < 0 ? -1 : ::open(inB.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	bool same = a >= 0 && b >= 0;
	std::vector<char> bytesA(size_t(64) << 10), bytesB(bytesA.size());
	// Both read at the same offset, each chunk whole unless the file ends within it.
	for (int64_t offset = 0; same; offset += int64_t(bytesA.size()))
	{
		int errorA = 0, errorB = 0;
		const size_t readA = ReadFullyAt(a, bytesA.data(), bytesA.size(), offset, errorA);
		const size_t readB = ReadFullyAt(b, bytesB.data(), bytesB.size(), offset, errorB);
		same = errorA == 0 && errorB == 0 && readA == readB && std::memcmp(bytesA.data(), bytesB.data(), readA) == 0;
		if (readA < bytesA.size())
			break;
	}
	if (a >= 0)
		::close(a);
	if (b >= 0)
		::close(b);
	return same;
}

// Whether each entry of the tree at inFrom (links not followed) lies at the same relative path
// under inIn, of the same kind and, with inSameContents, but for a folder of the same size,
// modification time and bytes (a link: the same text; a folder's own times change with its
// entries). False when either tree cannot be walked whole or a file cannot be read.
bool EveryEntryLiesIn(const std::string& inFrom, const std::string& inIn, bool inSameContents)
{
	namespace fs = std::filesystem;
	std::error_code error;
	const fs::path from = WithoutTrailingSlashes(inFrom);
	const fs::path in = WithoutTrailingSlashes(inIn);
	fs::recursive_directory_iterator it(from, error);
	for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
	{
		struct stat entry, there;
		const fs::path other = in / it->path().lexically_relative(from);
		if (::lstat(it->path().c_str(), &entry) != 0 || ::lstat(other.c_str(), &there) != 0)
			return false;
		if ((entry.st_mode & S_IFMT) != (there.st_mode & S_IFMT))
			return false;
		if (inSameContents && !S_ISDIR(entry.st_mode) &&
		    (entry.st_size != there.st_size || entry.st_mtim.tv_sec != there.st_mtim.tv_sec ||
		     entry.st_mtim.tv_nsec != there.st_mtim.tv_nsec))
			return false;
		if (inSameContents && (S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode)) &&
		    !SameContents(it->path(), other, S_ISLNK(entry.st_mode)))
			return false;
	}
	return !error;
}

} // namespace

namespace updater_swap
{

int Identify(const std::string& inPath, RecordedFolder& ioFolder, bool inDigest)
{
	struct statx status;
	if (::statx(AT_FDCWD, inPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0)
		return errno;
	if (!S_ISDIR(status.stx_mode))
		return ENOTDIR;
	ioFolder.fInode = status.stx_ino;
	ioFolder.fBirth = (status.stx_mask & STATX_BTIME) != 0 && !sWithoutBirthTimes
	                      ? uint64_t(status.stx_btime.tv_sec) * 1000000000u + status.stx_btime.tv_nsec
	                      : 0;
	if (inDigest)
		ioFolder.fDigest = TreeDigest(inPath);
	return 0;
}

bool IsRecordedFolder(const std::string& inPath, const RecordedFolder& inFolder, bool inByContent)
{
	struct stat owner;
	RecordedFolder found;
	if (::lstat(inPath.c_str(), &owner) != 0 || !S_ISDIR(owner.st_mode) || owner.st_uid != ::geteuid() ||
	    Identify(inPath, found, false) != 0)
		return false;
	if (found.fInode == inFolder.fInode && inFolder.fBirth != 0 && found.fBirth == inFolder.fBirth)
		return true;
	if (inFolder.fBirth != 0 && found.fBirth != 0 && found.fBirth != inFolder.fBirth)
		return false;
	if (!inByContent || inFolder.fDigest == 0 || TreeDigest(inPath) != inFolder.fDigest)
		return false;
	const VString posix = FromUTF8(inPath + "/");
	LogInfo("The folder %S is taken for the one the record names by the names, kinds, sizes and modification times of "
	        "what it holds, as its inode number and birth time cannot prove it: a folder with the same of these but "
	        "other bytes would be taken too",
	        &posix);
	return true;
}

bool HoldsEveryEntryOf(const std::string& inPlace, const std::string& inWhole)
{
	return EveryEntryLiesIn(inWhole, inPlace, false);
}

bool IsPartLeftByDelete(const std::string& inPart, const std::string& inWhole)
{
	struct stat top;
	if (::lstat(inPart.c_str(), &top) != 0 || !S_ISDIR(top.st_mode) || top.st_uid != ::geteuid())
		return false;
	return EveryEntryLiesIn(inPart, inWhole, true);
}

} // namespace updater_swap
