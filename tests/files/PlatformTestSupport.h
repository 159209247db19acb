#pragma once
// A temporary folder for the platform file tests, removed with everything in it (links not
// followed) when the fixture ends, and small helpers to make files, links and read them back, and
// to run a piece of work as another user.

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "VError.h"
#include "VString.h"
#include "VTextConverter.h"
#include "../support/UTF8.h"

namespace platformtest
{

using plim::test::UTF8;

// The error of a failed system call with this errno.
constexpr plim::VError Posix(int inErrno) { return plim::MakeVError(plim::FourCC("POSX"), inErrno); }

inline plim::VString Text(const std::string& inUTF8)
{
	plim::VString text;
	text.FromBlock(inUTF8.data(), inUTF8.size(), plim::VTC_UTF_8);
	return text;
}

inline void WriteFile(const std::string& inPath, const std::string& inContent)
{
	std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
	out << inContent;
}

inline std::string ReadFile(const std::string& inPath)
{
	std::ifstream in(inPath, std::ios::binary);
	std::stringstream content;
	content << in.rdbuf();
	return content.str();
}

inline bool Exists(const std::string& inPath)
{
	struct stat st;
	return ::lstat(inPath.c_str(), &st) == 0;
}

// The names of a folder's entries.
inline std::set<std::string> EntriesOf(const std::string& inFolder)
{
	std::set<std::string> names;
	if (DIR* dir = ::opendir(inFolder.c_str()))
	{
		while (const dirent* entry = ::readdir(dir))
			if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
				names.insert(entry->d_name);
		::closedir(dir);
	}
	return names;
}

inline mode_t ModeOf(const std::string& inPath)
{
	struct stat st;
	return ::lstat(inPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

class TempTree : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/plim-files-XXXXXX";
		ASSERT_NE(::mkdtemp(pattern), nullptr);
		char real[PATH_MAX];
		ASSERT_NE(::realpath(pattern, real), nullptr);
		fRoot = real;
	}
	void TearDown() override
	{
		// Give back every right the tests took away so the tree can go.
		std::error_code ignored;
		for (auto it = std::filesystem::recursive_directory_iterator(fRoot, ignored);
			 it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
			if (!it->is_symlink())
				::chmod(it->path().c_str(), 0700);
		std::filesystem::remove_all(fRoot, ignored);
	}

	std::string Path(const std::string& inRelative) const { return fRoot + "/" + inRelative; }
	void MakeFolder(const std::string& inRelative) const { std::filesystem::create_directories(Path(inRelative)); }
	void MakeFile(const std::string& inRelative, const std::string& inContent = "x") const
	{
		WriteFile(Path(inRelative), inContent);
	}

	// A bundle-shaped tree: Contents/Info.plist, an executable, a relative link, a read-only
	// resources folder.
	void MakeBundle(const std::string& inRelative) const
	{
		MakeFolder(inRelative + "/Contents/MacOS");
		MakeFolder(inRelative + "/Contents/Resources/en.lproj");
		MakeFile(inRelative + "/Contents/Info.plist", "<plist/>");
		MakeFile(inRelative + "/Contents/MacOS/tool", "#!/bin/sh\n");
		::chmod(Path(inRelative + "/Contents/MacOS/tool").c_str(), 0755);
		MakeFile(inRelative + "/Contents/Resources/en.lproj/Localizable.strings", "\"a\"=\"b\";");
		::symlink("MacOS/tool", Path(inRelative + "/Contents/current").c_str());
		::chmod(Path(inRelative + "/Contents/Resources").c_str(), 0555);
	}

	std::string fRoot;
};

// The flushes and renames of the file layer, marked in the order they run ("sync <path>",
// "rename <path>"); they are not failed. The test ends it with plim::DisarmAllFaults() and
// plim::SetFaultObserver(nullptr).
inline std::vector<std::string>& FlushAndRenameMarks()
{
	static std::vector<std::string> marks;
	return marks;
}

inline void MarkFlushesAndRenames()
{
	FlushAndRenameMarks().clear();
	plim::SetFaultObserver([](plim::FaultPoint inPoint, const char* inPath, int) {
		FlushAndRenameMarks().push_back(std::string(plim::FaultPointName(inPoint)) + " " + (inPath != nullptr ? inPath : ""));
	});
	plim::ArmFault(plim::FaultPoint::Flush, 1, 0, -1);
	plim::ArmFault(plim::FaultPoint::Rename, 1, 0, -1);
}

// The result of inWork run in a child process as the user inUser (the calling process stays who
// it is); -1 when the child could not become that user.
inline int RunAsUser(uid_t inUser, const std::function<int()>& inWork)
{
	const pid_t child = ::fork();
	if (child == 0)
	{
		if (::setgroups(0, nullptr) != 0 || ::setresgid(inUser, inUser, inUser) != 0 || ::setresuid(inUser, inUser, inUser) != 0)
			::_exit(255);
		::_exit(inWork());
	}
	int status = 0;
	if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

}  // namespace platformtest
