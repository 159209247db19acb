/*
 * Builds throwaway application bundles, runs programs against them as child processes, and reports
 * what they printed, returned and left on disk. The fixtures create a folder under /tmp and fill
 * it through MakeApp and WriteFile; a test then starts a program with RunProgram, directly or
 * through MountNamespace::Run, and compares the tree with TakeSnapshot or waits on a file or a
 * stopped process. One mutex is shared by file writing and both fork sites, so no child is forked
 * while WriteFile holds a stream open. A fixture's SetUp must run first, since the sample paths
 * are built from fRoot.
 */
#include "UpdaterTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace updatertest
{

// Reads to end of file instead of asking for a size, so it also works on /proc entries, which
// report size 0. A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& inPath)
{
	std::ifstream in(inPath, std::ios::binary);
	std::stringstream buffer;
	buffer << in.rdbuf();
	return buffer.str();
}

namespace
{

// Held while a file is open for writing and while a child is forked: a stream's descriptor is not
// close-on-exec, so a program forked by another thread meanwhile would keep the file open for
// writing, and starting that file (a bundle's executable) would then fail with ETXTBSY.
std::mutex& WriteAndForkMutex()
{
	static std::mutex sMutex;
	return sMutex;
}

}  // namespace

// Missing parent folders are made and old content is replaced. The chmod afterwards gives exactly
// inMode, whatever the umask, also on a file that existed before.
void WriteFile(const std::string& inPath, const std::string& inContent, unsigned inMode)
{
	std::filesystem::create_directories(std::filesystem::path(inPath).parent_path());
	{
		std::lock_guard<std::mutex> lock(WriteAndForkMutex());
		// Declared after the lock, so it is destroyed first: the descriptor is flushed and closed
		// before another thread may fork.
		std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
		out << inContent;
	}
	::chmod(inPath.c_str(), inMode);
}

bool Exists(const std::string& inPath)
{
	struct stat status;
	// lstat looks at the item itself, so a link whose target is gone still exists.
	return ::lstat(inPath.c_str(), &status) == 0;
}

std::vector<std::string> ListFolder(const std::string& inPath)
{
	std::vector<std::string> names;
	std::error_code error;
	// The error overload does not throw when the folder cannot be opened; the list is then empty.
	// Iteration order is unspecified, hence the sort.
	for (const auto& entry : std::filesystem::directory_iterator(inPath, error))
		names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

Snapshot TakeSnapshot(const std::string& inRoot)
{
	namespace fs = std::filesystem;
	Snapshot snapshot;
	std::error_code error;
	// symlink_status does not follow links, so a root that is itself a link to a folder gives an
	// empty snapshot.
	if (!fs::is_directory(fs::symlink_status(inRoot, error)))
		return snapshot;
	for (auto it = fs::recursive_directory_iterator(inRoot, error); !error && it != fs::recursive_directory_iterator();
	     it.increment(error))
	{
		const std::string path = it->path().string();
		// Root "/tmp/r" turns "/tmp/r/a" into the key "/a", while "/tmp/r/" gives "a". Snapshots
		// to be compared need their roots written the same way. The root itself gets no entry.
		const std::string relative = path.substr(inRoot.size());
		struct stat status;
		if (::lstat(path.c_str(), &status) != 0)
			continue;
		std::string& entry = snapshot[relative];
		// Modes are written in decimal: a 0755 folder reads "folder 493", and a 0644 file starts
		// with "file 420 ".
		if (S_ISLNK(status.st_mode))
			entry = "link " + fs::read_symlink(path, error).string();
		else if (S_ISDIR(status.st_mode))
			entry = "folder " + std::to_string(status.st_mode & 07777);
		else
			entry = "file " + std::to_string(status.st_mode & 07777) + " " + ReadFile(path);
	}
	return snapshot;
}

std::string UpdaterBundle()
{
	char buffer[4096];
	ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
	std::string exe(buffer, length > 0 ? size_t(length) : 0);
	return exe.substr(0, exe.rfind('/')) + "/Updater.app";
}

std::string UpdaterExecutable() { return UpdaterBundle() + "/Contents/MacOS/Updater"; }

std::string FaultUpdaterExecutable()
{
	const std::string shipped = UpdaterBundle();
	return shipped.substr(0, shipped.rfind('/')) + "/UpdaterFaults.app/Contents/MacOS/Updater";
}

std::string UpdaterExecutableForAnyUser(const std::string& inFolder, const std::string& inExecutable)
{
	namespace fs = std::filesystem;
	// The executable lies in <bundle>/Contents/MacOS/.
	const fs::path shipped = fs::path(inExecutable).parent_path().parent_path().parent_path();
	const fs::path bundle = fs::path(inFolder) / shipped.filename();
	std::error_code error;
	fs::create_directories(inFolder, error);
	// Without an overwrite option, a file already at the target is an error, so a second copy into
	// the same folder returns an empty string.
	fs::copy(shipped, bundle, fs::copy_options::recursive, error);
	if (error)
		return std::string();
	// Folders open to all, files readable by all and runnable by all where their owner may run them.
	const auto openToAll = [](const fs::path& inPath) {
		struct stat status;
		// chmod follows links and would change the target instead, so links are left as they are.
		if (::lstat(inPath.c_str(), &status) != 0 || S_ISLNK(status.st_mode))
			return true;
		mode_t mode = status.st_mode & 07777;
		// Bits are only added: 0700 becomes 0755 and 0600 becomes 0644.
		mode |= S_ISDIR(status.st_mode) || (mode & S_IXUSR) != 0 ? 0755 : 0644;
		return ::chmod(inPath.c_str(), mode) == 0;
	};
	// The recursive iterator does not visit its own root, so the bundle folder is opened here.
	// Folders above inFolder keep their modes, so the caller must pick a place other users can
	// reach.
	bool opened = openToAll(inFolder) && openToAll(bundle);
	for (auto it = fs::recursive_directory_iterator(bundle, error); opened && !error && it != fs::recursive_directory_iterator();
	     it.increment(error))
		opened = openToAll(it->path());
	return opened && !error ? (bundle / fs::path(inExecutable).lexically_relative(shipped)).string() : std::string();
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& inExtra)
{
	std::vector<std::string> environment;
	for (char** e = environ; *e != nullptr; ++e)
	{
		const std::string entry(*e);
		// The name keeps its '=', so an extra "HOME=/x" replaces "HOME=/root" but leaves
		// "HOMEDIR=/y" alone.
		const std::string name = entry.substr(0, entry.find('=') + 1);
		bool replaced = false;
		for (const std::string& extra : inExtra)
			replaced = replaced || extra.rfind(name, 0) == 0;
		if (!replaced)
			environment.push_back(entry);
	}
	environment.insert(environment.end(), inExtra.begin(), inExtra.end());
	return environment;
}

ExecArrays::ExecArrays(const std::string& inProgram, const std::vector<std::string>& inArguments,
                       const std::vector<std::string>& inExtraEnvironment)
    : fArguments{inProgram}, fEnvironment(MergedEnvironment(inExtraEnvironment))
{
	fArguments.insert(fArguments.end(), inArguments.begin(), inArguments.end());
	// Pointers are taken only once the vector is complete: a later insert could move the strings
	// and leave fArgv dangling. execve needs the closing null pointer in both arrays.
	for (std::string& a : fArguments)
		fArgv.push_back(a.data());
	fArgv.push_back(nullptr);
	for (std::string& e : fEnvironment)
		fEnvp.push_back(e.data());
	fEnvp.push_back(nullptr);
}

RunResult RunProgram(const std::string& inProgram, const std::vector<std::string>& inArguments,
              const std::vector<std::string>& inEnvironment, const std::string& inFolder,
              std::atomic<int>* outPid)
{
	RunResult result;
	int out[2], err[2];
	// Close-on-exec: a program started meanwhile by another thread does not hold them open.
	if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
		return result;
	// Built before the fork because it allocates: in the child of a threaded process, another
	// thread may have held the allocator's lock at the fork.
	const ExecArrays exec(inProgram, inArguments, inEnvironment);

	std::unique_lock<std::mutex> forking(WriteAndForkMutex());
	pid_t pid = ::fork();
	// The copies that dup2 makes at 1 and 2 are not close-on-exec, so they survive execve. The
	// child ends in execve or _exit and never touches the mutex it inherited locked.
	if (pid == 0)
	{
		::dup2(out[1], 1);
		::dup2(err[1], 2);
		::close(out[0]);
		::close(err[0]);
		::close(out[1]);
		::close(err[1]);
		// 126 and 127 follow the shell's habit: 126 when the folder cannot be entered, 127 when
		// the program cannot be started.
		if (!inFolder.empty() && ::chdir(inFolder.c_str()) != 0)
			_exit(126);
		::execve(inProgram.c_str(), exec.Argv(), exec.Envp());
		_exit(127);
	}
	forking.unlock();
	if (outPid != nullptr)
		outPid->store(pid);
	::close(out[1]);
	::close(err[1]);
	// Both pipes are watched together, since a child blocked on a full stderr pipe would never
	// finish the stdout being read. The parent's write ends are closed first, or end of file would
	// never come.
	pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	int open = 2;
	while (open > 0)
	{
		if (::poll(fds, 2, -1) < 0)
			break;
		for (pollfd& fd : fds)
		{
			// Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the
			// read then returns 0.
			if (fd.fd < 0 || fd.revents == 0)
				continue;
			char buffer[4096];
			ssize_t got = ::read(fd.fd, buffer, sizeof(buffer));
			if (got <= 0)
			{
				::close(fd.fd);
				// poll skips negative descriptors, so the finished pipe no longer wakes the loop.
				fd.fd = -1;
				--open;
			}
			else
				(fd.fd == out[0] ? result.fStdout : result.fStderr).append(buffer, size_t(got));
		}
	}
	int status = 0;
	::waitpid(pid, &status, 0);
	// A child killed by a signal gives 128 plus its number, so SIGKILL (9) reads as 137.
	result.fExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result;
}

bool WaitForFile(const std::string& inPath, int inMs)
{
	for (int waited = 0; waited < inMs; waited += 20)
	{
		// An empty file does not count yet. Only the sleeps are counted: inMs 100 gives five
		// looks, and inMs 0 gives none.
		if (Exists(inPath) && !ReadFile(inPath).empty())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return false;
}

bool WaitForStop(const std::atomic<int>& inPid, int inMs)
{
	const auto stopped = [&] {
		const int pid = inPid.load();
		if (pid <= 0)
			return false;
		// The state follows the command's closing parenthesis in /proc/<pid>/stat.
		const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
		// The command name may itself contain ')', so the last one is sought: in "42 (a) b) T 1"
		// it is the one before " T", and two characters on is the state.
		const size_t close = stat.rfind(')');
		return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
	};
	for (int waited = 0; waited < inMs && !stopped(); waited += 10)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	// One more look after the last sleep, so even inMs 0 checks once.
	return stopped();
}

MountNamespace::MountNamespace(const std::vector<Mount>& inMounts)
{
	// The child sends one status byte through ready. Nothing is ever written to hold: its closing
	// is what tells the child to exit, which also happens if the test process dies.
	int ready[2], hold[2];
	if (::pipe2(ready, O_CLOEXEC) != 0)
		return;
	if (::pipe2(hold, O_CLOEXEC) != 0)
	{
		::close(ready[0]);
		::close(ready[1]);
		return;
	}
	std::unique_lock<std::mutex> forking(WriteAndForkMutex());
	fChild = ::fork();
	if (fChild == 0)
	{
		// Only system calls until the end: the parent has threads.
		::close(ready[0]);
		::close(hold[1]);
		// A new namespace may still share mount events with the old one. Making the whole tree
		// private first keeps the mounts below from spreading to the rest of the system.
		bool mounted = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
		for (const Mount& mount : inMounts)
		{
			// After the first failure nothing more is mounted or made. An empty fSource passes the
			// file system's type as the source, and a bind mount ignores fOptions.
			mounted = mounted && (mount.fFileSystem != nullptr
			                          ? ::mount(mount.fSource.empty() ? mount.fFileSystem : mount.fSource.c_str(), mount.fTarget.c_str(),
			                                    mount.fFileSystem, 0, mount.fOptions.c_str())
			                          : ::mount(mount.fSource.c_str(), mount.fTarget.c_str(), nullptr, MS_BIND, nullptr)) == 0;
			// mkdir makes one level and fails on an existing folder, so a parent must be listed
			// before its children.
			for (const std::string& folder : mount.fThenMake)
				mounted = mounted && ::mkdir(folder.c_str(), 0755) == 0;
		}
		const char status = mounted ? 'y' : 'n';
		if (::write(ready[1], &status, 1) != 1)
			::_exit(1);
		char byte;
		while (::read(hold[0], &byte, 1) > 0)
		{
		}
		::_exit(0);
	}
	forking.unlock();
	::close(ready[1]);
	::close(hold[0]);
	fHold = hold[1];
	char status = 'n';
	// If the child dies before writing, the read returns 0 because the parent has closed its own
	// write end, and the namespace counts as not ready.
	fReady = fChild > 0 && ::read(ready[0], &status, 1) == 1 && status == 'y';
	::close(ready[0]);
}

MountNamespace::~MountNamespace()
{
	// Closing comes before waiting: the child exits only at end of file on this pipe, so the
	// reverse order would hang.
	if (fHold >= 0)
		::close(fHold);
	if (fChild > 0)
		::waitpid(fChild, nullptr, 0);
}

std::string MountNamespace::View(const std::string& inPath) const
{
	// inPath must be absolute: with child 42, "/a" becomes "/proc/42/root/a". The path works only
	// while the child lives, so not after this object is gone.
	return "/proc/" + std::to_string(fChild) + "/root" + inPath;
}

RunResult MountNamespace::Run(const std::string& inProgram, const std::vector<std::string>& inArguments,
                              const std::vector<std::string>& inEnvironment, const std::string& inFolder,
                              std::atomic<int>* outPid) const
{
	std::vector<std::string> arguments = {"-t", std::to_string(fChild), "-m", inProgram};
	arguments.insert(arguments.end(), inArguments.begin(), inArguments.end());
	// nsenter replaces itself with the program when it enters only a mount namespace, so outPid is
	// the program's own pid.
	return RunProgram("/usr/bin/nsenter", arguments, inEnvironment, inFolder, outPid);
}

void TempFolder::SetUp()
{
	// mkdtemp writes the final name over the X's, so this must be a writable array.
	char pattern[] = "/tmp/updater-test-XXXXXX";
	ASSERT_NE(::mkdtemp(pattern), nullptr);
	fRoot = pattern;
}

void TempFolder::TearDown()
{
	std::error_code error;
	// A test may have taken away the root folder's permissions, and without them its content could
	// not be removed. Errors are ignored here.
	std::filesystem::permissions(fRoot, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
	std::filesystem::remove_all(fRoot, error);
}

void TwoVersionsFolder::SetUp()
{
	TempFolder::SetUp();
	fOld = fRoot + "/My App.app";
	fNew = fRoot + "/new/My App.app";
	fProof = fRoot + "/proof.txt";
	MakeApp(fOld, "1.0", fProof);
	MakeApp(fNew, "2.0", fProof);
	fEnvironment = {"XDG_DATA_HOME=" + fRoot + "/xdg", "PLIM_NO_DIALOGS=1"};
}

bool TempFolder::MountVolumeThatNoTrashServes(const std::string& inProof, std::string& outInstalled,
                                              std::vector<std::string>& outEnvironment)
{
	const std::string volume = fRoot + "/small";
	std::filesystem::create_directories(volume);
	if (::getuid() != 0 || RunProgram("/bin/mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", volume}).fExitCode != 0)
		return false;
	outInstalled = volume + "/My App.app";
	MakeApp(outInstalled, "1.0", inProof);
	// The desktop trash convention uses ".Trash-<uid>" or ".Trash/<uid>" at the top of a volume;
	// the uid is 0 because of the check above. A plain file at each name keeps the folder from
	// being made.
	WriteFile(volume + "/.Trash-0", "x");
	WriteFile(volume + "/.Trash", "x");
	WriteFile(fRoot + "/data-file", "x");
	// HOME is set too, because the data folder falls back to a path under it. Nothing can be
	// created beneath a regular file.
	outEnvironment = {"XDG_DATA_HOME=" + fRoot + "/data-file", "HOME=" + fRoot + "/data-file"};
	return true;
}

void TempFolder::MakeApp(const std::string& inBundle, const std::string& inVersion, const std::string& inProof,
                         const std::string& inExecutableName)
{
	// The texts are pasted unescaped into XML and a shell script, so they must hold no characters
	// special to either. Version "1.0" started with a and b proves "1.0|a|b".
	WriteFile(inBundle + "/Contents/Info.plist",
	          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
	          "<key>CFBundleExecutable</key><string>" + inExecutableName + "</string>"
	          "<key>CFBundleShortVersionString</key><string>" + inVersion + "</string></dict></plist>\n");
	// The proof file is written whole by a rename (of a file of this process's own), so a reader
	// never sees half of it. PLIM_TEST_PROOF names another proof file, for a test that starts the
	// application itself while one the updater restarted may still be writing its own.
	WriteFile(inBundle + "/Contents/MacOS/" + inExecutableName,
	          "#!/bin/sh\nout=\"${PLIM_TEST_PROOF:-" + inProof + "}\"\n{ printf '%s' '" + inVersion + "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; } > \"$out.$$.tmp\"\nmv \"$out.$$.tmp\" \"$out\"\n",
	          0755);
	WriteFile(inBundle + "/Contents/Resources/data.txt", "resource of " + inVersion + "\n");
}

} // namespace updatertest
