/*
 * Carries out file operations on a POSIX path and translates between slash-separated POSIX paths
 * and colon-separated native paths. Each object owns one allocated path, fPosixPath, copied by the
 * constructor or derived from the owner in Init; operations that need it fail with EINVAL when it
 * is null. System helpers return errno values, which MakePosixError turns into VError codes, 0
 * being success. Copies and moves go through RunOutsideFiber, so that a fibre waits while a thread
 * does the transfer. Features without a Linux counterpart, such as kinds, creators and resource
 * fork sizes, answer with neutral values.
 */
#include "XMacFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "CopyEngine.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "MountTable.h"
#include "ProcessTable.h"
#include "Trash.h"
#include "VCriticalSection.h"
#include "VFile.h"
#include "VFileDesc.h"
#include "VFileError.h"
#include "VFileKind.h"
#include "VFilePath.h"
#include "VMemory.h"
#include "VTask.h"
#include "VTextConverter.h"
#include "VTime.h"
#include "XMacVolumes.h"

namespace plim
{

namespace
{

// Whether inPath lies at or under inMount, component by component.
bool IsUnderMount(const std::string& inPath, const std::string& inMount)
{
	// The root needs its own case: the test below wants a separator right after the mount text,
	// and in "/home" the character after "/" is 'h'.
	if (inMount == "/")
		return !inPath.empty() && inPath[0] == '/';
	// The character after the prefix decides: "/mnt/usb/a" is under "/mnt/usb", but "/mnt/usb2" is
	// not, since position 8 holds '2'.
	return inPath.compare(0, inMount.size(), inMount) == 0 &&
		   (inPath.size() == inMount.size() || inPath[inMount.size()] == '/');
}

// Fails when a component does not exist, leaving outReal as it was. PosixFullPathToNative counts
// on that failure to fall back to an ancestor.
bool RealPath(const std::string& inPath, std::string& outReal)
{
	char real[PATH_MAX];
	if (::realpath(inPath.c_str(), real) == nullptr)
		return false;
	outReal = real;
	return true;
}

// The rest of a POSIX path after its mount path, in native form: '/' separators become ':',
// "." steps go, ".." steps become parent steps, a ':' in a name becomes '/'.
void AppendNativeRest(const std::string& inRest, std::string& ioNative)
{
	const size_t n = inRest.size();
	for (size_t i = 0; i < n;)
	{
		const char c = inRest[i];
		if (c == '/')
		{
			// A run of separators is one separator.
			size_t next = i + 1;
			while (next < n && inRest[next] == '/')
				++next;
			// In "/a/./b" the separator at 2 is followed by "." at 3 and "/" at 4: one ':' is
			// written and reading resumes at 5, giving ":a:b". A name such as ".b" fails the test
			// and is copied as a name.
			if (next < n && inRest[next] == '.' && (next + 1 == n || inRest[next + 1] == '/'))
			{
				// "/./" keeps one separator; "/." at the end goes.
				if (next + 1 == n)
					return;
				ioNative += ':';
				i = next + 2;
				while (i < n && inRest[i] == '/')
					++i;
				continue;
			}
			if (next + 1 < n && inRest[next] == '.' && inRest[next + 1] == '.' && (next + 2 == n || inRest[next + 2] == '/'))
			{
				ioNative += "::";
				i = next + 2;
				if (i < n)
					++i;
				continue;
			}
			ioNative += ':';
			i = next;
			continue;
		}
		// A ':' left in a name would read as a separator in the native form. HFSFullPathToPosix
		// makes the opposite swap.
		ioNative += c == ':' ? '/' : c;
		++i;
	}
}


// Leaves outTime unchanged when the seconds cannot be split into a date. A null outTime is
// accepted, so callers can pass on optional outputs untested.
void TimeFromTimespec(const timespec& inTime, VTime* outTime)
{
	if (outTime == nullptr)
		return;
	struct tm parts;
	const time_t seconds = inTime.tv_sec;
	if (::gmtime_r(&seconds, &parts) == nullptr)
		return;
	// struct tm counts years from 1900 and months from 0. Nanoseconds are cut to milliseconds, so
	// 123456789 becomes 123.
	outTime->FromUTCTime(int16(parts.tm_year + 1900), int16(parts.tm_mon + 1), int16(parts.tm_mday), int16(parts.tm_hour),
						 int16(parts.tm_min), int16(parts.tm_sec), int16(inTime.tv_nsec / 1000000));
}

// The inverse of TimeFromTimespec, with the same offsets. timegm reads the parts as UTC; mktime
// would apply the local time zone and shift the stored time.
timespec TimespecFromTime(const VTime& inTime)
{
	int16 year, month, day, hour, minute, second, millisecond;
	inTime.GetUTCTime(year, month, day, hour, minute, second, millisecond);
	struct tm parts = {};
	parts.tm_year = year - 1900;
	parts.tm_mon = month - 1;
	parts.tm_mday = day;
	parts.tm_hour = hour;
	parts.tm_min = minute;
	parts.tm_sec = second;
	// 250 milliseconds become 250000000 nanoseconds; anything finer than a millisecond is lost in
	// a round trip.
	return timespec{::timegm(&parts), long(millisecond) * 1000000L};
}


}  // namespace

// ----- Running off a fibre

int RunOutsideFiber(int (*inJob)(void*), void* inContext)
{
	// The flag is read before VTask is asked for the current task, so the job also runs, directly
	// on the caller's thread, when the task manager is not initialised.
	VTask* current = __atomic_load_n(&VTaskMgr::sInstanceInited, __ATOMIC_ACQUIRE) ? VTask::GetCurrent() : nullptr;
	if (current == nullptr || !current->IsFiber())
		return inJob(inContext);
	VSyncEvent* done = new VSyncEvent();
	int result = 0;
	// The lambda captures by reference. That holds because this function does not return before
	// the join, so result, inJob and inContext outlive the thread.
	std::thread worker([&]() {
		result = inJob(inContext);
		done->Unlock();
	});
	// The wait comes first, then the join, then the release: the join makes sure that the worker
	// has left Unlock before the event is given up.
	done->Lock();
	worker.join();
	done->Release();
	return result;
}

// ----- Object

XMacFile::XMacFile() : fOwner(nullptr), fPosixPath(nullptr) {}

// Takes a private copy, so the caller keeps its own text. A null argument or a failed allocation
// leaves fPosixPath null, which the operations report as EINVAL.
XMacFile::XMacFile(const char* inPosixPath) : fOwner(nullptr), fPosixPath(nullptr)
{
	if (inPosixPath != nullptr)
	{
		const size_t length = std::strlen(inPosixPath);
		fPosixPath = static_cast<char*>(VCppMemMgr::Get()->Malloc(length + 1, false, int(FourCC("path"))));
		if (fPosixPath != nullptr)
			std::memcpy(fPosixPath, inPosixPath, length + 1);
	}
}

XMacFile::~XMacFile() { FreePosixPath(fPosixPath); }

// A path given to the constructor wins; the owner's path is converted only when there is none.
// Rename, CreateSymbolicLink and ConformsTo also need the owner stored here.
void XMacFile::Init(VFile* inOwner)
{
	fOwner = inOwner;
	if (fPosixPath == nullptr && fOwner != nullptr)
		fPosixPath = AllocatePosixPathFromFilePath(fOwner->GetPathRef());
}

// ----- Conversions

bool XMacFile::IsCaseInsensitiveLookupOn() { return IsCaseInsensitiveLookupEnabled(); }

bool XMacFile::EqualNamesIgnoringCase(const VString& inA, const VString& inB)
{
	// On the code units, never through UTF-8, where a surrogate without its pair has no form.
	return plim::EqualNamesIgnoringCase(inA.GetCPointer(), size_t(inA.GetLength()), inB.GetCPointer(),
										size_t(inB.GetLength()));
}

bool XMacFile::GetVolumeNameFromMountPath(const char* inMountPath, char* outName, size_t inSize)
{
	if (inMountPath == nullptr || outName == nullptr || inSize == 0)
		return false;
	// Table entries are compared as exact text, so "/mnt/usb/" must lose its trailing slash to
	// match "/mnt/usb".
	const std::string mount = WithoutTrailingSlashes(inMountPath);
	std::vector<MountEntry> table;
	ReadMountTable(table);
	for (const MountEntry& entry : table)
		if (entry.fMountPath == mount)
		{
			// One byte is kept for the terminator: a buffer of 8 takes at most 7 bytes of the
			// name.
			const size_t n = std::min(entry.fVolumeName.size(), inSize - 1);
			std::memcpy(outName, entry.fVolumeName.data(), n);
			outName[n] = 0;
			// A volume with an empty name counts as not found, although outName then holds an
			// empty string.
			return n > 0;
		}
	return false;
}

namespace
{

// PosixFullPathToHFS on an absolute path; inCaseResolved tells that the path's names already
// have the spelling the case-insensitive lookup finds.
bool PosixFullPathToNative(std::string inPath, bool inResolve, bool inCaseResolved, VString& outNative)
{
	// The real path gives every name as stored on disk. Where names are found ignoring case,
	// that includes the spelling found, as the POSIX form of a native path gives it: both
	// spellings of one item then make one native path. A missing part keeps the case given.
	if (inResolve && !inCaseResolved)
	{
		ResolvePathCase(inPath);
		inCaseResolved = true;
	}
	const std::string& path = inPath;
	const bool trailingSlash = path.size() > 1 && path.back() == '/';
	XMacVolumes& volumes = XMacVolumes::Get();

	// Steps 1 to 3: the volume of the item (or of its folder), the text to convert, its name.
	std::string chosen;
	std::string mount;
	char name[1025];
	bool found = false;
	std::string probe = path;
	// Without resolving, only the folder is looked up on disk, so a link in the last place keeps
	// its own name instead of being replaced by its target. For "/a/link" the probe is "/a".
	if (!inResolve)
	{
		const size_t slash = path.rfind('/');
		probe = slash == 0 ? "/" : path.substr(0, slash);
	}
	std::string realProbe;
	if (RealPath(probe, realProbe) && volumes.GetMountPathOfPath(realProbe.c_str(), mount))
	{
		// The text as given can be used only if it lies under the mount textually. When a folder
		// in it is a link to another volume, it does not, and the real path is used below.
		if (!inResolve && IsUnderMount(path, mount))
		{
			chosen = path;
			found = true;
		}
		else
		{
			std::string real = realProbe;
			if (!inResolve && !RealPath(path, real))
				real.clear();
			if (!real.empty())
			{
				// realpath drops a final slash, but here that slash marks a folder and must reach
				// the native form as a final ':'.
				if (trailingSlash && real.back() != '/')
					real += '/';
				if (IsUnderMount(real, mount))
				{
					chosen = real;
					found = true;
				}
			}
		}
		// A volume without a name cannot start a native path, so this case also goes on to the
		// ancestor search.
		found = found && volumes.GetVolumeNameFromMountPath(mount.c_str(), name, sizeof(name));
	}

	if (found)
	{
		std::string native = name;
		// The root mount is itself the separator, so one character is removed: "/home/x" gives
		// "home/x". With mount "/mnt/usb", "/mnt/usb/a" gives "/a", which still has its separator.
		const std::string rest = mount == "/" ? chosen.substr(1) : chosen.substr(mount.size());
		// Adds the ':' after the volume name when the rest does not bring one: "home/x" on a
		// volume named Disk becomes "Disk:home:x". The second test covers the volume folder
		// itself, so "/" becomes "Disk:".
		if ((!rest.empty() && rest[0] != '/') || (rest.empty() && path.back() == '/'))
			native += ':';
		AppendNativeRest(rest, native);
		outNative = FromUTF8(native);
		outNative.Compose();
		return true;
	}

	// Step 5: the nearest ancestor that converts, then the missing components as given.
	if (path == "/")
		return false;
	// The final slash is taken off before splitting, or the last component of "/a/b/" would be
	// empty instead of "b".
	std::string trimmed = path;
	if (trailingSlash)
		trimmed.pop_back();
	const size_t slash = trimmed.rfind('/');
	const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
	const std::string last = trimmed.substr(slash + 1);
	// The recursion shortens the path by one component each time and stops at "/". Resolving is
	// now on, since an ancestor is passed through and not named as the item; inCaseResolved spares
	// a second case lookup.
	const bool ok = PosixFullPathToNative(parent, true, inCaseResolved, outNative);
	const auto endsWithColon = [&]() {
		return outNative.GetLength() > 0 && outNative.GetCPointer()[outNative.GetLength() - 1] == ':';
	};
	// One ':' closes the ancestor and the next one steps to its parent; the first is skipped if
	// the ancestor already ends with it.
	if (last == "..")
	{
		if (!endsWithColon())
			outNative.AppendUniChar(':');
		outNative.AppendUniChar(':');
	}
	else if (!last.empty() && last != ".")
	{
		// The missing component never went through AppendNativeRest, so its form and its ':'
		// characters are treated here in the same way.
		VString component = FromUTF8(last);
		component.Compose();
		UniChar* units = component.GetCPointerForWrite();
		for (int32 i = 0; units != nullptr && i < component.GetLength(); ++i)
			if (units[i] == ':')
				units[i] = '/';
		if (!endsWithColon())
			outNative.AppendUniChar(':');
		outNative.AppendString(component);
	}
	// Restores the folder mark removed with the trailing slash. After ".." the text already ends
	// with ':'.
	if (trailingSlash && last != ".." && !endsWithColon())
		outNative.AppendUniChar(':');
	// True as soon as some ancestor converted; outNative then holds that ancestor followed by the
	// missing names.
	return ok;
}

}  // namespace

// Clears outNative first, so the early failures leave it empty. An absolute path goes straight to
// PosixFullPathToNative; a relative one is first completed with the working folder.
bool XMacFile::PosixFullPathToHFS(const char* inPosixPath, bool inResolve, VString& outNative)
{
	outNative.Clear();
	if (inPosixPath == nullptr || inPosixPath[0] == 0)
		return false;
	if (inPosixPath[0] == '/')
		return PosixFullPathToNative(inPosixPath, inResolve, false, outNative);
	// A relative text names a place under the working folder at this call, as it does for
	// every POSIX call; never one under the root.
	char* workingFolder = ::getcwd(nullptr, 0);
	// Linux can give a working folder text that does not start with '/' when the folder lies
	// outside the current root. Free accepts null, so one branch serves both failures.
	if (workingFolder == nullptr || workingFolder[0] != '/')
	{
		std::free(workingFolder);
		return false;
	}
	std::string path = workingFolder;
	std::free(workingFolder);
	if (path.back() != '/')
		path += '/';
	path += inPosixPath;
	return PosixFullPathToNative(path, inResolve, false, outNative);
}

// Splits at the first ':' into volume and rest. With a volume Disk mounted at "/mnt/d",
// "Disk:a:b/c" becomes "/mnt/d/a/b:c". For an unknown volume the result is false, yet outPosix is
// still filled, here with "/Disk/a/b:c".
bool XMacFile::HFSFullPathToPosix(const VString& inNative, VString& outPosix)
{
	const std::string native = ToUTF8(inNative);
	const size_t colon = native.find(':');
	const std::string volume = colon == std::string::npos ? native : native.substr(0, colon);
	std::string rest = colon == std::string::npos ? std::string() : native.substr(colon + 1);
	// Both characters are swapped in a single pass; two successive replacements would turn the
	// ones just changed back again.
	for (char& c : rest)
		c = c == '/' ? ':' : (c == ':' ? '/' : c);

	VString mountPath;
	const bool found = volume.empty() ? false : XMacVolumes::Get().GetMountPathFromVolumeName(FromUTF8(volume), mountPath);
	std::string posix;
	if (found)
	{
		posix = ToUTF8(mountPath);
		// The rest has lost its leading separator, so the mount path must end with one; the root
		// mount already does.
		if (posix.empty() || posix.back() != '/')
			posix += '/';
	}
	else
	{
		posix = "/";
		if (!volume.empty())
		{
			std::string posixVolume = volume;
			for (char& c : posixVolume)
				if (c == '/')
					c = ':';
			posix += posixVolume + "/";
		}
	}
	posix += rest;
	// The one place where a native path meets the disk: find items under another letter case.
	ResolvePathCase(posix);
	outPosix = FromUTF8(posix);
	return found;
}

// The caller owns the result and must give it back through FreePosixPath, since it comes from the
// VCppMemMgr allocator. Names are written decomposed, while the readers in this class compose them
// again. Null means that the allocation failed.
char* XMacFile::AllocatePosixPathFromString(const VString& inText)
{
	VString text(inText);
	text.Decompose();
	const std::string bytes = ToUTF8(text);
	char* path = static_cast<char*>(VCppMemMgr::Get()->Malloc(bytes.size() + 1, false, int(FourCC("path"))));
	if (path != nullptr)
		std::memcpy(path, bytes.c_str(), bytes.size() + 1);
	return path;
}

char* XMacFile::AllocatePosixPathFromFilePath(const VFilePath& inPath)
{
	VString posix;
	inPath.GetPosixPath(posix);
	return AllocatePosixPathFromString(posix);
}

void XMacFile::FreePosixPath(char* inPath)
{
	if (inPath != nullptr)
		VCppMemMgr::Get()->Free(inPath);
}

// The final slash tells FromFullPath that the path is a folder; it is added only when missing. A
// null path clears the output.
void XMacFile::GetFilePathFromPosixPath(const char* inPosixPath, bool inIsFolder, VFilePath& outPath)
{
	if (inPosixPath == nullptr)
	{
		outPath.Clear();
		return;
	}
	VString text = FromUTF8(inPosixPath, std::strlen(inPosixPath));
	text.Compose();
	if (inIsFolder && (text.GetLength() == 0 || text.GetCPointer()[text.GetLength() - 1] != '/'))
		text.AppendUniChar('/');
	outPath.FromFullPath(text, FilePathStyle_Posix);
}

// Ignores one trailing slash, then goes back to the start of the last name: in "/a/.b/" the length
// drops to 5 and the name starts at 3, on the dot. Texts shorter than two characters give false,
// "." among them.
bool XMacFile::PosixNameBeginsWithDot(const char* inPosixPath)
{
	if (inPosixPath == nullptr)
		return false;
	size_t length = std::strlen(inPosixPath);
	if (length < 2)
		return false;
	if (inPosixPath[length - 1] == '/')
		--length;
	size_t start = length;
	while (start > 0 && inPosixPath[start - 1] != '/')
		--start;
	return start < length && inPosixPath[start] == '.';
}

// ----- Creating and opening

VError XMacFile::GetPosixPath(VString& outPath) const
{
	// A null path gives an empty text and still VE_OK, so the result code does not tell whether
	// there was a path.
	outPath = fPosixPath != nullptr ? FromUTF8(fPosixPath, std::strlen(fPosixPath)) : VString();
	outPath.Compose();
	return VE_OK;
}

VError XMacFile::Create(FileOpenOptions inOptions) const
{
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	return MakePosixError(CreateEmptyFile(fPosixPath, (inOptions & FileOpenOptions_Overwrite) != 0));
}

// Uses malloc, so the result must go to std::free and not to FreePosixPath.
char* XMacFile::AllocResourceForkPath() const
{
	if (fPosixPath == nullptr)
		return nullptr;
	const size_t length = std::strlen(fPosixPath);
	static const char kFork[] = "/..namedfork/rsrc";
	// sizeof counts the terminator of the suffix, so no extra byte is needed and the second copy
	// also ends the text.
	char* path = static_cast<char*>(std::malloc(length + sizeof(kFork)));
	if (path != nullptr)
	{
		std::memcpy(path, fPosixPath, length);
		std::memcpy(path + length, kFork, sizeof(kFork));
	}
	return path;
}

// Returns a plain errno value, unlike the public methods, so that Open can try again before any
// error is made into a VError. outDescriptor must not be null; it holds -1 unless the open
// succeeds.
int XMacFile::_Open(FileAccess inAccess, FileOpenOptions inOptions, int* outDescriptor) const
{
	*outDescriptor = -1;
	if (fPosixPath == nullptr)
		return EINVAL;
	char* forkPath = nullptr;
	const char* path = fPosixPath;
	bool create = (inOptions & FileOpenOptions_Create) != 0;
	if ((inOptions & FileOpenOptions_ResourceFork) != 0)
	{
		// There are no resource forks on Linux: this path names nothing and the open fails.
		forkPath = AllocResourceForkPath();
		if (forkPath == nullptr)
			return ENOMEM;
		path = forkPath;
		// For a fork, write access implies creation even without the create option.
		if (inAccess == FileAccess_ReadWrite || inAccess == FileAccess_ReadWriteShared)
			create = true;
	}
	int fd = -1;
	int err = OpenFileWithLock(path, int(inAccess), create, (inOptions & FileOpenOptions_Overwrite) != 0,
							   (inOptions & FileOpenOptions_FollowLinks) != 0, fd);
	std::free(forkPath);
	// EAGAIN is reported as EACCES, so callers see one "access refused" code. forkPath is already
	// freed here, and is null for a normal open.
	if (err != 0)
		return err == EAGAIN ? EACCES : err;
	// The no-cache and write-through options end in the same advice; either one is enough.
	AdviseDescriptor(fd, (inOptions & FileOpenOptions_ReadAhead) != 0,
					 (inOptions & (FileOpenOptions_NoCache | FileOpenOptions_WriteThrough)) != 0);
	*outDescriptor = fd;
	return 0;
}

VError XMacFile::Open(FileAccess inAccess, FileOpenOptions inOptions, VFileDesc** outDesc) const
{
	if (outDesc != nullptr)
		*outDesc = nullptr;
	int fd = -1;
	int err;
	if (inAccess == FileAccess_ReadWriteOrRead)
	{
		// FileAccess_ReadWriteOrRead falls back to reading after any failure, and the error
		// reported is then that of the second attempt.
		err = _Open(FileAccess_ReadWrite, inOptions, &fd);
		if (err != 0)
			err = _Open(FileAccess_Read, inOptions, &fd);
	}
	else if (inAccess >= FileAccess_Read && inAccess <= FileAccess_ReadWriteShared)
		err = _Open(inAccess, inOptions, &fd);
	else
		err = EINVAL;
	if (err != 0)
		return MakePosixError(err);
	// With no place for a descriptor object the call still opens the file, with effects such as
	// creation, and closes it at once.
	if (outDesc == nullptr)
	{
		::close(fd);
		return VE_OK;
	}
	*outDesc = new VFileDesc(fOwner, fd, inAccess);
	return VE_OK;
}

// ----- Transfers

VError XMacFile::Exchange(const VFile& inOther) const
{
	// A failed allocation gives null, which ExchangePaths answers with EINVAL and FreePosixPath
	// accepts.
	char* other = AllocatePosixPathFromFilePath(inOther.GetPathRef());
	const VError result = ExchangePaths(fPosixPath, other);
	FreePosixPath(other);
	return result;
}

VError XMacFile::Copy(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
					  FileCopyOptions inOptions) const
{
	return _CopyOrMove(true, inDestination, inFileSystem, outFile, inOptions);
}

VError XMacFile::Move(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
					  FileCopyOptions inOptions) const
{
	return _CopyOrMove(false, inDestination, inFileSystem, outFile, inOptions);
}

namespace
{
// The arguments of one copy or move, packed because RunOutsideFiber passes a single pointer. The
// paths are borrowed and must live until the job ends.
struct TransferJob
{
	const char* fFrom;
	const char* fTo;
	bool fCopy;
	bool fReplace;
};

// May run on a plain thread, so it returns an errno value and leaves making the VError to
// _CopyOrMove, back on the calling task.
int RunTransfer(void* inContext)
{
	const TransferJob& job = *static_cast<const TransferJob*>(inContext);
	if (job.fCopy)
		return job.fReplace ? CopyTreeReplacing(job.fFrom, job.fTo) : CopyTree(job.fFrom, job.fTo);
	if (!job.fReplace)
		return MovePath(job.fFrom, job.fTo);
	return MoveReplacingPath(job.fFrom, job.fTo);
}
}  // namespace

// Shared body of Copy and Move. outFile is set to null first and receives a new VFile, owned by
// the caller, only when the transfer succeeds.
VError XMacFile::_CopyOrMove(bool inCopy, const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
							 FileCopyOptions inOptions) const
{
	if (outFile != nullptr)
		*outFile = nullptr;
	VFilePath target(inDestination);
	// A folder as destination means "into this folder": the file keeps its name, so "/b/" for
	// "/a/x.txt" becomes "/b/x.txt". The changed copy is also what the new VFile refers to.
	if (target.IsFolder() && fOwner != nullptr)
	{
		VString name;
		fOwner->GetPathRef().GetName(name);
		target.SetFileName(name, true);
	}
	char* targetPath = AllocatePosixPathFromFilePath(target);
	if (targetPath == nullptr || fPosixPath == nullptr)
	{
		FreePosixPath(targetPath);
		return MakePosixError(EINVAL);
	}
	// The job can live on the stack because RunOutsideFiber returns only after it has finished;
	// for the same reason targetPath is freed after the call.
	TransferJob job{fPosixPath, targetPath, inCopy, (inOptions & FileCopyOptions_Overwrite) != 0};
	const int err = RunOutsideFiber(RunTransfer, &job);
	FreePosixPath(targetPath);
	if (err == 0 && outFile != nullptr)
		*outFile = new VFile(target, inFileSystem);
	return MakePosixError(err);
}

// Uses RenameNoReplace, whereas ReplacePath is the variant that goes through RenameReplacing.
VError XMacFile::RenamePath(const char* inFrom, const VFilePath& inTo)
{
	char* target = AllocatePosixPathFromFilePath(inTo);
	const int err = inFrom != nullptr && target != nullptr ? RenameNoReplace(inFrom, target) : EINVAL;
	FreePosixPath(target);
	return MakePosixError(err);
}

VError XMacFile::ReplacePath(const char* inFrom, const char* inTo)
{
	if (inFrom == nullptr || inTo == nullptr)
		return MakePosixError(EINVAL);
	return MakePosixError(RenameReplacing(inFrom, inTo));
}

VError XMacFile::ExchangePaths(const char* inA, const char* inB)
{
	if (inA == nullptr || inB == nullptr)
		return MakePosixError(EINVAL);
	return MakePosixError(plim::ExchangePaths(inA, inB));
}

void XMacFile::SetRenameFaultOnceForTest(int inErrno) { SetRenameFaultOnce(inErrno); }

// Works on a copy of the owner's path: neither the owner nor fPosixPath follows the rename. The
// item under its new name is reached through outFile.
VError XMacFile::Rename(const VString& inNewName, VFile** outFile) const
{
	if (outFile != nullptr)
		*outFile = nullptr;
	if (fOwner == nullptr)
		return MakePosixError(EINVAL);
	VFilePath target(fOwner->GetPathRef());
	// A name the path refuses is reported before anything on disk is touched.
	if (!target.SetName(inNewName))
		return VE_FILE_BAD_NAME;
	const VError err = RenamePath(fPosixPath, target);
	if (err == VE_OK && outFile != nullptr)
		*outFile = new VFile(target, fOwner->GetFileSystem());
	return err;
}

VError XMacFile::Delete() const { return MakePosixError(fPosixPath != nullptr ? UnlinkPath(fPosixPath) : EINVAL); }

VError XMacFile::MoveToTrash() const
{
	return MakePosixError(fPosixPath != nullptr ? plim::MoveToTrash(fPosixPath, nullptr) : EINVAL);
}

// Uses lstat, so a link counts as existing even when its target is gone. Folders, devices and
// sockets give false.
bool XMacFile::Exists() const
{
	struct stat st;
	return fPosixPath != nullptr && ::lstat(fPosixPath, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

VError XMacFile::RevealInFinder() const
{
	// The file manager of the desktop shows the folder; without a display there is nothing to show.
	if (fPosixPath == nullptr || (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr))
		return VE_OK;
	std::string folder = fPosixPath;
	const size_t slash = folder.rfind('/');
	// A file directly under the root would leave an empty folder text, so "/" is named explicitly.
	folder = slash == 0 ? "/" : folder.substr(0, slash);
	StartDetachedProgram({"xdg-open", folder});
	return VE_OK;
}

// For a link this is the length of the link's own text, as lstat does not follow it.
VError XMacFile::GetSize(long long* outSize) const
{
	struct stat st;
	if (fPosixPath == nullptr || ::lstat(fPosixPath, &st) != 0)
		return MakePosixError(fPosixPath == nullptr ? EINVAL : errno);
	if (outSize != nullptr)
		*outSize = st.st_size;
	return VE_OK;
}

VError XMacFile::GetVolumeFreeSpace(const char* inPath, long long* outFree, long long* outTotal, bool inForUser,
									const VFileDesc* inDesc)
{
	int64_t freeBytes = 0;
	int64_t total = 0;
	// An open descriptor or a path is enough; the call fails with EINVAL only when both are
	// missing.
	const int fd = inDesc != nullptr ? inDesc->GetImpl().GetDescriptor() : -1;
	if (fd < 0 && inPath == nullptr)
		return MakePosixError(EINVAL);
	const int err = GetVolumeSpace(inPath, fd, inForUser, freeBytes, total);
	if (err != 0)
		return MakePosixError(err);
	if (outFree != nullptr)
		*outFree = freeBytes;
	if (outTotal != nullptr)
		*outTotal = total;
	return VE_OK;
}

VError XMacFile::GetVolumeFreeSpace(long long* outFree, long long* outTotal, bool inForUser, const VFileDesc* inDesc) const
{
	return GetVolumeFreeSpace(fPosixPath, outFree, outTotal, inForUser, inDesc);
}

// ----- Times, attributes, permissions

VError XMacFile::GetTimeAttributes(const char* inPath, bool inFollowLinks, VTime* outModified, VTime* outCreated,
								   VTime* outAccessed)
{
	if (inPath == nullptr)
		return MakePosixError(EINVAL);
	// All three times come from one GetPathTimes call; a failure returns before any output is
	// written.
	PathTimes times;
	if (const int err = GetPathTimes(inPath, inFollowLinks, times))
		return MakePosixError(err);
	TimeFromTimespec(times.fModified, outModified);
	// Without a recorded birth time the modification time stands for it.
	TimeFromTimespec(times.fHasCreated ? times.fCreated : times.fModified, outCreated);
	TimeFromTimespec(times.fAccessed, outAccessed);
	return VE_OK;
}

// Passes false for following links, so a link answers with its own times. The attribute and
// permission wrappers below do the same.
VError XMacFile::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const
{
	return GetTimeAttributes(fPosixPath, false, outModified, outCreated, outAccessed);
}

VError XMacFile::SetTimeAttributes(const char* inPath, const VTime* inModified, const VTime* /*inCreated*/,
								   const VTime* inAccessed)
{
	// Linux cannot set a birth time: the creation time is not written.
	if (inPath == nullptr)
		return MakePosixError(EINVAL);
	timespec modified{};
	timespec accessed{};
	if (inModified != nullptr)
		modified = TimespecFromTime(*inModified);
	if (inAccessed != nullptr)
		accessed = TimespecFromTime(*inAccessed);
	// A null pointer marks a time that was not given, so the zero-filled timespec is never passed
	// as if it were a date of 1970.
	return MakePosixError(SetPathTimes(inPath, inModified != nullptr ? &modified : nullptr,
									inAccessed != nullptr ? &accessed : nullptr));
}

VError XMacFile::SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const
{
	return SetTimeAttributes(fPosixPath, inModified, inCreated, inAccessed);
}

// Gathers two facts from different sources: the locked flag from the immutable flag on disk, the
// invisible flag from the name alone. outAttributes stays 0 on failure.
VError XMacFile::GetPathAttributes(const char* inPath, bool inFollowLinks, unsigned& outAttributes)
{
	outAttributes = 0;
	struct stat st;
	if (inPath == nullptr || (inFollowLinks ? ::stat(inPath, &st) : ::lstat(inPath, &st)) != 0)
		return MakePosixError(inPath == nullptr ? EINVAL : errno);
	bool immutable = false;
	if (const int err = GetImmutableFlag(inPath, inFollowLinks, immutable))
		return MakePosixError(err);
	if (immutable)
		outAttributes |= FileAttributeFlags_Locked;
	if (PosixNameBeginsWithDot(inPath))
		outAttributes |= FileAttributeFlags_Invisible;
	return VE_OK;
}

VError XMacFile::GetFileAttributes(unsigned& outAttributes) const { return GetPathAttributes(fPosixPath, false, outAttributes); }

// Only the locked bit has an effect. The initial stat reports a missing item with its own errno
// before the flag is dealt with.
VError XMacFile::SetPathAttributes(const char* inPath, bool inFollowLinks, unsigned inAttributes)
{
	struct stat st;
	if (inPath == nullptr || (inFollowLinks ? ::stat(inPath, &st) : ::lstat(inPath, &st)) != 0)
		return MakePosixError(inPath == nullptr ? EINVAL : errno);
	// Invisibility is the dot-name alone on Linux: there is no flag to write for it.
	bool immutable = false;
	GetImmutableFlag(inPath, inFollowLinks, immutable);
	const bool wanted = (inAttributes & FileAttributeFlags_Locked) != 0;
	// Nothing is written when the state is already right. Changing the immutable flag needs a
	// privilege on Linux, so a needless write could fail for an ordinary user.
	if (wanted == immutable)
		return VE_OK;
	return MakePosixError(SetImmutableFlag(inPath, inFollowLinks, wanted));
}

VError XMacFile::SetFileAttributes(unsigned inAttributes) const { return SetPathAttributes(fPosixPath, false, inAttributes); }

VError XMacFile::GetEffectivePermission(const char* inPath, unsigned& outPermission)
{
	outPermission = 0;
	if (inPath == nullptr)
		return MakePosixError(EINVAL);
	return MakePosixError(GetEffectiveAccess(inPath, outPermission));
}

VError XMacFile::UnlockPath(const char* inPath)
{
	return MakePosixError(inPath != nullptr ? plim::UnlockPath(inPath) : EINVAL);
}

VError XMacFile::Unlock() const { return UnlockPath(fPosixPath); }

// Gives the nine permission bits only: a mode of 04755 comes back as 0755. On failure outMode is
// set to 0, so it never keeps an old value.
VError XMacFile::GetPathPermissions(const char* inPath, bool inFollowLinks, unsigned short* outMode)
{
	struct stat st;
	if (inPath == nullptr || (inFollowLinks ? ::stat(inPath, &st) : ::lstat(inPath, &st)) != 0)
	{
		const int err = inPath == nullptr ? EINVAL : errno;
		if (outMode != nullptr)
			*outMode = 0;
		return MakePosixError(err);
	}
	if (outMode != nullptr)
		*outMode = (unsigned short)(st.st_mode & 0777);
	return VE_OK;
}

VError XMacFile::GetPermissions(unsigned short* outMode) const { return GetPathPermissions(fPosixPath, false, outMode); }

VError XMacFile::SetPermissions(unsigned short inMode) const
{
	// A link has no mode of its own on Linux: changing one fails with EOPNOTSUPP.
	if (fPosixPath == nullptr)
		return MakePosixError(EINVAL);
	// A fault planted for tests is taken before the system call, so the mode on disk stays
	// unchanged when one is returned.
	if (const int fault = TakeFault(FaultPoint::SetMode, fPosixPath))
		return MakePosixError(fault);
	return MakePosixError(::fchmodat(AT_FDCWD, fPosixPath, inMode & 0777, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno);
}

VError XMacFile::MakeWritableByAll() const
{
	struct stat st;
	if (fPosixPath == nullptr || ::lstat(fPosixPath, &st) != 0)
		return MakePosixError(fPosixPath == nullptr ? EINVAL : errno);
	// Read and write are added for everyone and the execute bits kept: 0755 becomes 0777 and 0640
	// becomes 0666. The mask also drops the set-user, set-group and sticky bits.
	const mode_t mode = (st.st_mode & 0377) | 0666;
	return MakePosixError(::fchmodat(AT_FDCWD, fPosixPath, mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno);
}

// Tests the write bit of others alone; the owner and group bits do not matter, and a missing file
// gives false.
bool XMacFile::IsWritableByAll() const
{
	struct stat st;
	return fPosixPath != nullptr && ::lstat(fPosixPath, &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

// Follows links, unlike GetPermissions: for a link this is the owner of its target, and a broken
// link fails. The outputs are untouched on failure.
VError XMacFile::GetOwner(unsigned& outUser, unsigned& outGroup) const
{
	struct stat st;
	if (fPosixPath == nullptr || ::stat(fPosixPath, &st) != 0)
		return MakePosixError(fPosixPath == nullptr ? EINVAL : errno);
	outUser = st.st_uid;
	outGroup = st.st_gid;
	return VE_OK;
}

// ----- Links and aliases

bool XMacFile::IsSymbolicLink() const
{
	struct stat st;
	return fPosixPath != nullptr && ::lstat(fPosixPath, &st) == 0 && S_ISLNK(st.st_mode);
}

// Gives the text stored in the link, which may be relative, without looking at the target.
// ResolveAlias is the method that follows it.
VError XMacFile::ReadSymbolicLink(VString& outTarget) const
{
	outTarget.Clear();
	std::string text;
	if (const int err = fPosixPath != nullptr ? ReadLinkText(fPosixPath, text) : EINVAL)
		return MakePosixError(err);
	outTarget = FromUTF8(text);
	outTarget.Compose();
	return VE_OK;
}

// Writes the link at this file's own path. The relative form is tried first when asked for; an
// empty text afterwards means that it did not work out, and the full path is used.
VError XMacFile::CreateSymbolicLink(const VFilePath& inTarget, bool inAbsolute) const
{
	if (fPosixPath == nullptr || fOwner == nullptr)
		return MakePosixError(EINVAL);
	VString text;
	if (!inAbsolute)
	{
		VFilePath folder(fOwner->GetPathRef());
		folder.ToFolder();
		VString prefix;
		VString rest;
		bool found = false;
		// Climbs from the link's folder until the target can be written relative to the folder
		// reached, adding "../" per step. A link in "/a/b/" to "/a/c/x" climbs once and gets
		// "../c/x".
		while (folder.IsValid() && !found)
		{
			if (inTarget.GetRelativePosixPath(folder, rest))
				found = true;
			else
			{
				folder.ToParent();
				prefix.AppendCString("../");
			}
		}
		// The climb left the volume (or the target is the folder itself): a full path.
		if (found && rest.GetLength() > 0 && folder.HasParent())
		{
			text = prefix;
			text.AppendString(rest);
		}
	}
	if (text.GetLength() == 0)
		inTarget.GetPosixPath(text);
	char* linkText = AllocatePosixPathFromString(text);
	::unlink(fPosixPath);
	const int err = linkText != nullptr && ::symlink(linkText, fPosixPath) != 0 ? errno : (linkText == nullptr ? ENOMEM : 0);
	FreePosixPath(linkText);
	return MakePosixError(err);
}

bool XMacFile::IsAliasFile() const { return IsSymbolicLink(); }

// Follows the whole chain of links and gives the final item. A broken link fails at the open with
// that errno, and outTarget is then left alone.
VError XMacFile::ResolveAlias(VFilePath& outTarget) const
{
	struct stat st;
	if (fPosixPath == nullptr || ::lstat(fPosixPath, &st) != 0)
		return MakePosixError(fPosixPath == nullptr ? EINVAL : errno);
	if (!S_ISLNK(st.st_mode))
	{
		// Aliases are symbolic links here: anything else is no alias.
		const VError code = MakeKernelError(611);
		if (fOwner != nullptr)
		{
			// The error names the file through its owner when there is one, else through a path
			// rebuilt from fPosixPath. The same code is also returned.
			StThrowError<VFileError> error(fOwner, code);
		}
		else
		{
			VFilePath own;
			GetFilePathFromPosixPath(fPosixPath, false, own);
			StThrowError<VFileError> error(own, code);
		}
		return code;
	}
	// O_PATH: the item is named, never opened, so a device at the end of a link is not reached.
	const int fd = ::open(fPosixPath, O_PATH | O_CLOEXEC);
	if (fd < 0)
		return MakePosixError(errno);
	char real[PATH_MAX + 1];
	// The kernel shows each open descriptor as a link in this folder, and its text is the full
	// path of the item reached, with all links already followed.
	const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
	const ssize_t n = ::readlink(procPath.c_str(), real, PATH_MAX);
	struct stat target;
	// The folder test uses the same descriptor, so it speaks of the very item whose path was read.
	// It decides whether outTarget gets a trailing slash.
	const bool isFolder = ::fstat(fd, &target) == 0 && S_ISDIR(target.st_mode);
	const int err = n < 0 ? errno : 0;
	::close(fd);
	if (err != 0)
		return MakePosixError(err);
	// readlink writes no terminator; the buffer has PATH_MAX + 1 bytes, so this position exists
	// even for the longest text.
	real[n] = 0;
	GetFilePathFromPosixPath(real, isFolder, outTarget);
	return VE_OK;
}

// Only the presence of inRelativeTo counts: the relative text is worked out from the folder of
// this file.
VError XMacFile::CreateAlias(const VFilePath& inTarget, const VFilePath* inRelativeTo) const
{
	// An alias is a symbolic link: relative when a base is given, else absolute.
	return CreateSymbolicLink(inTarget, inRelativeTo == nullptr);
}

// ----- What Linux does not have

VError XMacFile::GetResourceForkSize(long long* outSize) const
{
	if (outSize != nullptr)
		*outSize = 0;
	return VE_OK;
}

bool XMacFile::HasResourceFork() const { return false; }

VError XMacFile::GetKind(unsigned* outKind) const
{
	if (outKind != nullptr)
		*outKind = 0;
	return VE_OK;
}

VError XMacFile::GetCreator(unsigned* outCreator) const
{
	if (outCreator != nullptr)
		*outCreator = 0;
	return VE_OK;
}

// Succeeds without storing anything, so GetKind still gives 0 afterwards; SetCreator and
// GetCreator behave alike.
VError XMacFile::SetKind(unsigned) const { return VE_OK; }

VError XMacFile::SetCreator(unsigned) const { return VE_OK; }

// Linux keeps no hidden-extension flag: there is nothing to show or hide.
VError XMacFile::SetExtensionVisible(bool) const { return VE_OK; }

void XMacFile::SetFinderComment(VString&) const {}

// The text passed in is left as it is, so a caller has to clear it beforehand to tell that there
// is no comment.
void XMacFile::GetFinderComment(VString&) const {}

// Unlike the kind and creator getters, this one reports an error, so an empty text is not taken
// for an identifier.
VError XMacFile::GetUTIString(VString& outUTI) const
{
	outUTI.Clear();
	return VE_UNIMPLEMENTED;
}

VFileKind* XMacFile::CreatePublicFileKind(const VString&) { return nullptr; }

VFileKind* XMacFile::CreatePublicFileKindFromOsKind(const VString&) { return nullptr; }

VFileKind* XMacFile::CreatePublicFileKindFromExtension(const VString&) { return nullptr; }

// Returns VE_OK in each case; the answer is in outConforms, which is false without an owner.
VError XMacFile::ConformsTo(const VFileKind& inKind, bool* outConforms) const
{
	// No kind is declared by the system here, so the extension decides, for public kinds too.
	bool conforms = false;
	if (fOwner != nullptr)
	{
		VString extension;
		fOwner->GetPathRef().GetExtension(extension);
		// A file without an extension conforms to nothing; the length test keeps an empty text
		// from reaching MatchExtension.
		conforms = extension.GetLength() > 0 && inKind.MatchExtension(extension);
	}
	if (outConforms != nullptr)
		*outConforms = conforms;
	return VE_OK;
}

bool XMacFile::IsFileKindConformsTo(const VFileKind& inKind, const VFileKind& inParent)
{
	// Without a type database only identical identifiers conform.
	return inKind.GetID().GetLength() > 0 && inKind.GetID().EqualToString(inParent.GetID(), true);
}

}  // namespace plim
