// `open -a <bundle> [--args ...]`: starts the application of a bundle, detached, with the
// arguments after "--args". The executable is Contents/MacOS/<CFBundleExecutable>, where the
// name must be a plain file name (no "/", not "." or ".."). Exits 0 once the application has
// started, 1 on a bad command line, 2 when the bundle or its executable is unusable, 3 when it
// cannot be started.
// `open <document>`: opens an existing file with the desktop's default application
// (`xdg-open`, looked up in PATH, never in the current folder), detached. Exits 0 once that is
// started, 1 on a bad command line, 2 when the document does not exist, 3 when it cannot be
// started.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BundleInfo.h"
#include "ProcessTable.h"

namespace
{

int Usage()
{
	std::fprintf(stderr, "usage: open -a <bundle> [--args arguments...]\n       open <document>\n");
	return 1;
}

int OpenDocument(std::string inPath)
{
	struct stat status;
	if (inPath.empty() || ::stat(inPath.c_str(), &status) != 0)
	{
		std::fprintf(stderr, "open: the file %s does not exist\n", inPath.c_str());
		return 2;
	}
	// A relative name that starts with "-" would read as an option.
	if (inPath[0] == '-')
		inPath = "./" + inPath;
	if (!plim::StartDetachedProgram({"xdg-open", inPath}))
	{
		std::fprintf(stderr, "open: cannot open %s: no default application could be started\n", inPath.c_str());
		return 3;
	}
	return 0;
}

bool IsPlainName(const std::string& inName)
{
	return !inName.empty() && inName != "." && inName != ".." && inName.find('/') == std::string::npos &&
	       inName.find('\0') == std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc == 2 && argv[1][0] != '\0' && std::strcmp(argv[1], "-a") != 0)
		return OpenDocument(argv[1]);
	if (argc < 3 || std::strcmp(argv[1], "-a") != 0)
		return Usage();
	std::string bundle = argv[2];
	std::vector<std::string> arguments;
	if (argc > 3)
	{
		if (std::strcmp(argv[3], "--args") != 0)
			return Usage();
		for (int i = 4; i < argc; ++i)
			arguments.emplace_back(argv[i]);
	}

	plim::BundleInfo info;
	if (!info.LoadBundle(bundle))
	{
		std::fprintf(stderr, "open: no readable Info.plist in %s\n", bundle.c_str());
		return 2;
	}
	std::string name = info.GetString("CFBundleExecutable").value_or("");
	if (!IsPlainName(name))
	{
		std::fprintf(stderr, "open: bad CFBundleExecutable in %s\n", bundle.c_str());
		return 2;
	}
	// The bundle's path as given may end with '/': the executable's path, which the message names,
	// is joined without doubling it.
	std::string folder = bundle;
	while (folder.size() > 1 && folder.back() == '/')
		folder.pop_back();
	std::string executable = (folder == "/" ? std::string() : folder) + "/Contents/MacOS/" + name;
	struct stat info2;
	if (::lstat(executable.c_str(), &info2) != 0 || !S_ISREG(info2.st_mode) || ::access(executable.c_str(), X_OK) != 0)
	{
		std::fprintf(stderr, "open: %s is not an executable file\n", executable.c_str());
		return 2;
	}

	std::vector<char*> argvOut;
	argvOut.push_back(const_cast<char*>(executable.c_str()));
	for (std::string& argument : arguments)
		argvOut.push_back(argument.data());
	argvOut.push_back(nullptr);

	// The report pipe tells the parent whether the exec succeeded: it closes on exec, or carries
	// the errno of the failure.
	int report[2];
	if (::pipe2(report, O_CLOEXEC) != 0)
		return 3;
	pid_t child = ::fork();
	if (child < 0)
		return 3;
	if (child == 0)
	{
		// A grandchild in a new session, standard streams on /dev/null, so the application
		// outlives us and holds nothing of our caller.
		::close(report[0]);
		if (::setsid() < 0)
			_exit(127);
		pid_t grandchild = ::fork();
		if (grandchild != 0)
			_exit(grandchild < 0 ? 127 : 0);
		int null = ::open("/dev/null", O_RDWR);
		if (null >= 0)
		{
			::dup2(null, 0);
			::dup2(null, 1);
			::dup2(null, 2);
			if (null > 2)
				::close(null);
		}
		::execv(executable.c_str(), argvOut.data());
		int error = errno;
		ssize_t ignored = ::write(report[1], &error, sizeof(error));
		(void)ignored;
		_exit(127);
	}
	::close(report[1]);
	int status = 0;
	while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
	{
	}
	int error = 0;
	ssize_t got;
	while ((got = ::read(report[0], &error, sizeof(error))) < 0 && errno == EINTR)
	{
	}
	::close(report[0]);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got > 0)
	{
		std::fprintf(stderr, "open: cannot start %s: %s\n", executable.c_str(), got > 0 ? std::strerror(error) : "fork failed");
		return 3;
	}
	return 0;
}
