#include "UpdaterSwapRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ContainedPath.h"
#include "FaultInjection.h"
#include "FileSystemOps.h"
#include "UpdaterLog.h"
#include "VErrorContext.h"
#include "VFileDesc.h"
#include "VFileError.h"
#include "VFolder.h"
#include "XMacFile.h"

using namespace plim;
using namespace updater_swap;

namespace
{

constexpr size_t kMaxNameLength = 255;
constexpr const char* kHeaderVersion1 = "plim-updater-swap 1";
constexpr const char* kHeader = "plim-updater-swap 2";

std::string ToHex(const std::string& inBytes)
{
	static const char kDigits[] = "0123456789abcdef";
	std::string hex;
	for (const unsigned char c : inBytes)
	{
		hex.push_back(kDigits[c >> 4]);
		hex.push_back(kDigits[c & 15]);
	}
	return hex;
}

bool FromHex(const std::string& inHex, std::string& outBytes)
{
	outBytes.clear();
	if (inHex.size() % 2 != 0)
		return false;
	for (size_t i = 0; i < inHex.size(); i += 2)
	{
		int value = 0;
		for (size_t k = i; k < i + 2; ++k)
		{
			const char c = inHex[k];
			const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
			if (digit < 0)
				return false;
			value = value * 16 + digit;
		}
		outBytes.push_back(char(value));
	}
	return true;
}

// Whether a name read from a record is a single component that a folder can hold.
bool IsPlainName(const std::string& inName)
{
	return !inName.empty() && inName.size() <= kMaxNameLength && inName != "." && inName != ".." &&
	       inName.find('/') == std::string::npos && inName.find('\0') == std::string::npos;
}

std::vector<std::string> Split(const std::string& inText, char inSeparator)
{
	std::vector<std::string> parts;
	for (size_t start = 0; start <= inText.size();)
	{
		size_t end = inText.find(inSeparator, start);
		if (end == std::string::npos)
			end = inText.size();
		parts.push_back(inText.substr(start, end - start));
		start = end + 1;
	}
	return parts;
}

// The record's text: its header, the install place's name, then the backup, the copy and the
// out-of-date bundle's own folder, each with its name and identity. Names are written in
// hexadecimal: any name a folder holds fits on its line.
std::string FormatRecord(const std::string& inInstallName, const Record& inRecord)
{
	std::string text(kHeader);
	text += "\ninstall " + ToHex(inInstallName) + "\n";
	for (const auto& [label, item] : {std::pair<const char*, const RecordedFolder&>{"backup", inRecord.fBackup},
	                                  std::pair<const char*, const RecordedFolder&>{"copy", inRecord.fCopy},
	                                  std::pair<const char*, const RecordedFolder&>{"origin", inRecord.fOrigin}})
	{
		text += label;
		for (const std::string& field :
		     {ToHex(item.fName), std::to_string(item.fInode), std::to_string(item.fBirth), std::to_string(item.fDigest)})
		{
			text.push_back(' ');
			text.append(field);
		}
		text.push_back('\n');
	}
	return text;
}

// The install place that a record's line "install <name in hex>" names; false for another line.
bool ReadInstallLine(const std::string& inLine, std::string& outInstall)
{
	const std::vector<std::string> words = Split(inLine, ' ');
	return words.size() == 2 && words[0] == "install" && FromHex(words[1], outInstall);
}

// Creates the file inName of the open folder with the text, exclusively and never through a
// link, and writes it to the disk; a file that cannot be written whole is removed.
int CreateRecordAt(int inFolder, const std::string& inName, const std::string& inPath, const std::string& inText)
{
	if (const int fault = TakeFault(FaultPoint::CreateFile, inPath.c_str()))
		return fault;
	const int fd = ::openat(inFolder, inName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		return errno;
	int error = WriteFully(fd, inText.data(), inText.size());
	if (error == 0 && ::fsync(fd) != 0)
		error = errno;
	if (::close(fd) != 0 && error == 0)
		error = errno;
	if (error != 0)
		::unlinkat(inFolder, inName.c_str(), 0);
	return error;
}

// Pushes the error of a step on the record (making, replacing it) with its cause, and logs it.
VError RecordFailed(int inError, const VFilePath& inParent, const std::string& inName, const char* inStep)
{
	const VString posix = FromUTF8(JoinPosix(inParent, inName));
	const VString reason = FromUTF8(std::strerror(inError));
	LogError("The record of the swap %S could not be %s (%S): nothing was changed at the install place", &posix, inStep,
	         &reason);
	return WrapFileError(MakePosixError(inError), VFilePath(inParent).ToSubFile(FromUTF8(inName)), VE_FILE_CANNOT_CREATE);
}

} // namespace

namespace updater_swap
{

std::string UTF8Start(const std::string& inText, size_t inMax)
{
	if (inText.size() <= inMax)
		return inText;
	size_t end = inMax;
	while (end > 0 && (static_cast<unsigned char>(inText[end]) & 0xC0) == 0x80)
		--end;
	return inText.substr(0, end);
}

VString HiddenName(const VString& inInstallName, int inNumber, const char* inSuffix)
{
	const std::string name = ToUTF8(inInstallName);
	std::string suffix(inSuffix);
	if (inNumber > 0)
	{
		suffix.push_back('-');
		suffix += std::to_string(inNumber);
	}
	std::string hidden(".");
	hidden += name;
	hidden += suffix;
	if (hidden.size() <= kMaxNameLength)
		return FromUTF8(hidden);
	VString lowered(inInstallName);
	lowered.ToLowerCase();
	uint64 hash = 14695981039346656037ull; // FNV-1a
	for (const unsigned char c : ToUTF8(lowered))
	{
		hash ^= c;
		hash *= 1099511628211ull;
	}
	char hex[20];
	std::snprintf(hex, sizeof(hex), "~%016llx", static_cast<unsigned long long>(hash));
	std::string tail(hex);
	tail += suffix;
	std::string shortened(".");
	shortened += UTF8Start(name, kMaxNameLength - 1 - tail.size());
	shortened += tail;
	return FromUTF8(shortened);
}

bool SomethingAt(const VFilePath& inFolder, const VString& inName)
{
	// Named as a file: a folder path's final slash would make a file or link there look absent.
	VFilePath path(inFolder);
	path.ToSubFile(inName);
	char* posix = XMacFile::AllocatePosixPathFromFilePath(path);
	unsigned attributes = 0;
	const VError result = XMacFile::GetPathAttributes(posix, false, attributes);
	XMacFile::FreePosixPath(posix);
	return result != MakePosixError(ENOENT) && result != MakePosixError(ENOTDIR);
}

bool SomethingAtExactly(const VFilePath& inFolder, const std::string& inName)
{
	struct stat status;
	return ::lstat(JoinPosix(inFolder, inName).c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::string JoinPosix(const VFilePath& inFolder, const std::string& inName)
{
	std::string path = ParentPosix(inFolder);
	if (path != "/")
		path.push_back('/');
	return path + inName;
}

void FlushInstallFolder(const VFilePath& inInstallPath)
{
	VFilePath parentPath;
	inInstallPath.GetParent(parentPath);
	StErrorContextInstaller ignored(false, true);
	VRefPtr<VFolder> folder(new VFolder(parentPath), true);
	if (WrapFileError(folder->GetImpl().Flush(false), parentPath, VE_FILE_CANNOT_FLUSH) != VE_OK)
	{
		const VString posix = PosixText(parentPath);
		LogInfo("The folder %S could not be written to the disk", &posix);
	}
}

std::string ParentPosix(const VFilePath& inParent) { return WithoutTrailingSlashes(ToUTF8(PosixText(inParent))); }

bool ParseRecord(const std::string& inText, const std::string& inInstallName, Record& outRecord)
{
	if (inText.empty() || inText.back() != '\n')
		return false;
	std::vector<std::string> lines = Split(inText.substr(0, inText.size() - 1), '\n');
	const bool first = !lines.empty() && lines[0] == kHeaderVersion1;
	if (first ? lines.size() != 3 : lines.size() != 5 || lines[0] != kHeader)
		return false;
	if (!first)
	{
		std::string install;
		if (!ReadInstallLine(lines[1], install) || install != inInstallName)
			return false;
		lines.erase(lines.begin() + 1);
	}
	const auto parseItem = [&](const std::string& inLine, const char* inLabel, RecordedFolder& outItem) {
		const std::vector<std::string> words = Split(inLine, ' ');
		if (words.size() != 5 || words[0] != inLabel || !FromHex(words[1], outItem.fName) || !IsPlainName(outItem.fName))
			return false;
		for (size_t i = 2; i < 5; ++i)
			if (words[i].empty() || words[i].size() > 20 || words[i].find_first_not_of("0123456789") != std::string::npos)
				return false;
		// The first form: device, inode, birth time.
		const size_t at = first ? 3 : 2;
		outItem.fInode = std::strtoull(words[at].c_str(), nullptr, 10);
		outItem.fBirth = std::strtoull(words[at + 1].c_str(), nullptr, 10);
		outItem.fDigest = first ? 0 : std::strtoull(words[4].c_str(), nullptr, 10);
		return true;
	};
	return parseItem(lines[1], "backup", outRecord.fBackup) && parseItem(lines[2], "copy", outRecord.fCopy) &&
	       (first || parseItem(lines[3], "origin", outRecord.fOrigin));
}

bool RecordedInstallName(int inFolder, const std::string& inName, std::string& outInstall)
{
	struct stat status;
	std::string text;
	if (::fstatat(inFolder, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != ::geteuid() ||
	    !S_ISREG(status.st_mode) || ReadRegularFileAt(inFolder, inName, false, kMaxRecordSize, text) != 0)
		return false;
	const std::vector<std::string> lines = Split(text, '\n');
	Record record;
	return lines.size() > 1 && lines[0] == kHeader && ReadInstallLine(lines[1], outInstall) && IsPlainName(outInstall) &&
	       ParseRecord(text, outInstall, record);
}

bool NamesAnotherInstallPlace(const std::string& inText, const std::string& inInstallName)
{
	const std::vector<std::string> lines = Split(inText, '\n');
	if (lines.size() < 2 || lines[0] != kHeader)
		return false;
	std::string install;
	return ReadInstallLine(lines[1], install) && install != inInstallName;
}

SwapRecord::SwapRecord(const VFilePath& inInstallPath)
    : fInstallPath(inInstallPath)
{
	inInstallPath.GetParent(fParentPath);
}

VError SwapRecord::Make(const VString& inBackupName, const VString& inCopyName)
{
	fName.clear();
	fBackupName = ToUTF8(inBackupName);
	fCopyName = ToUTF8(inCopyName);
	VString installName;
	fInstallPath.GetName(installName);
	const std::string install = ToUTF8(installName);
	Record record;
	record.fBackup.fName = fBackupName;
	record.fCopy.fName = fCopyName;
	const std::string firstName = ToUTF8(HiddenName(installName, 0, kRecordSuffix));
	if (const int error = Identify(JoinPosix(fParentPath, install), record.fBackup, true))
		return RecordFailed(error, fParentPath, firstName, "made, as the application could not be examined");
	if (const int error = Identify(JoinPosix(fParentPath, fCopyName), record.fCopy, true))
		return RecordFailed(error, fParentPath, firstName, "made, as the copy could not be examined");
	record.fOrigin = record.fBackup;
	record.fOrigin.fName = install;
	fOriginInode = record.fOrigin.fInode;
	fOriginBirth = record.fOrigin.fBirth;
	fOriginDigest = record.fOrigin.fDigest;
	std::string name = firstName;
	if (const int error = Create(FormatRecord(install, record), name))
		return RecordFailed(error, fParentPath, name, "made");
	return VE_OK;
}

int SwapRecord::MakeForTrash(const VString& inBackupName)
{
	fName.clear();
	VString installName;
	fInstallPath.GetName(installName);
	const std::string install = ToUTF8(installName);
	// The bundle in place is the record's copy; the origin names no folder (its identity is
	// none), as nothing of the out-of-date bundle is left at the install place.
	Record record;
	record.fBackup.fName = ToUTF8(inBackupName);
	record.fCopy.fName = install;
	record.fOrigin.fName = install;
	if (const int error = Identify(JoinPosix(fParentPath, record.fBackup.fName), record.fBackup, true))
		return error;
	if (const int error = Identify(JoinPosix(fParentPath, install), record.fCopy, true))
		return error;
	std::string name;
	return Create(FormatRecord(install, record), name);
}

int SwapRecord::Create(const std::string& inText, std::string& outTried)
{
	VString installName;
	fInstallPath.GetName(installName);
	int folder = -1;
	int error = OpenWalkFolder(ParentPosix(fParentPath), folder);
	// The first record name at which nothing lies: what another user or a leftover holds at one
	// is passed over, never followed nor replaced.
	for (int n = 0; error == 0 && n < kHiddenNames; ++n)
	{
		outTried = ToUTF8(HiddenName(installName, n, kRecordSuffix));
		error = CreateRecordAt(folder, outTried, JoinPosix(fParentPath, outTried), inText);
		if (error == 0)
			fName = outTried;
		else if (error == EEXIST)
			error = n + 1 < kHiddenNames ? 0 : EEXIST;
		if (!fName.empty())
			break;
	}
	if (folder >= 0)
		CloseWalkFolder(folder);
	if (error == 0)
		error = FlushFolder(ParentPosix(fParentPath).c_str(), false);
	if (error != 0)
		Remove();
	return error;
}

VError SwapRecord::NameBackupCopy(const VString& inFolderName)
{
	VString installName;
	fInstallPath.GetName(installName);
	Record record;
	record.fBackup.fName = fBackupName;
	record.fCopy.fName = fCopyName;
	record.fOrigin = RecordedFolder{ToUTF8(installName), fOriginInode, fOriginBirth, fOriginDigest};
	int error = Identify(JoinPosix(fParentPath, ToUTF8(inFolderName)), record.fBackup, true);
	if (error == 0)
		error = Identify(JoinPosix(fParentPath, fCopyName), record.fCopy, true);
	int folder = -1;
	if (error == 0)
		error = OpenWalkFolder(ParentPosix(fParentPath), folder);
	if (error == 0)
	{
		const std::string text = FormatRecord(ToUTF8(installName), record);
		error = WriteFileAt(folder, fName, JoinPosix(fParentPath, fName), text.data(), text.size());
		CloseWalkFolder(folder);
	}
	if (error == 0)
		error = FlushFolder(ParentPosix(fParentPath).c_str(), false);
	if (error != 0)
	{
		const std::string name = fName;
		Remove();
		return RecordFailed(error, fParentPath, name, "replaced");
	}
	return VE_OK;
}

void SwapRecord::Remove()
{
	if (fName.empty())
		return;
	int folder = -1;
	if (OpenWalkFolder(ParentPosix(fParentPath), folder) != 0)
		return;
	RemoveRegularFileAt(folder, fName, JoinPosix(fParentPath, fName));
	CloseWalkFolder(folder);
	fName.clear();
}

} // namespace updater_swap
