/*
 * Shows alerts by running zenity, or else kdialog, as a child process, and writes the texts to
 * standard error when neither can be used. A request becomes an argv, and on the waiting path the
 * child's exit code becomes a button index again, with -1 for no button. The path without an
 * answer keeps only the child's pid, in a list shared under a mutex. The next such alert drops the
 * ended ones, and cancelling kills those still running.
 */
#include "Alert.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "FileSystemOps.h"
#include "ProcessTable.h"

namespace plim {

namespace {

enum EDialogProgram
{
	eNoDialog,
	eZenity,
	eKDialog
};

bool HasDisplay()
{
	const char* x11 = std::getenv("DISPLAY");
	const char* wayland = std::getenv("WAYLAND_DISPLAY");
	return (x11 != nullptr && *x11 != 0) || (wayland != nullptr && *wayland != 0);
}

EDialogProgram FindDialogProgram(std::string& outPath)
{
	// Any non-empty value turns the dialogs off, even "0".
	const char* off = std::getenv("PLIM_NO_DIALOGS");
	if ((off != nullptr && *off != 0) || !HasDisplay())
		return eNoDialog;
	if (FindProgram("zenity", outPath))
		return eZenity;
	if (FindProgram("kdialog", outPath))
		return eKDialog;
	return eNoDialog;
}

std::string BodyText(const AlertRequest& inRequest)
{
	if (inRequest.fMessage.empty())
		return inRequest.fHeader;
	return inRequest.fHeader + "\n\n" + inRequest.fMessage;
}

// The dialog's argv. Buttons: zenity's OK label is the default, its cancel label the alternate
// and its extra button the other one; kdialog's yes, no and cancel labels likewise.
std::vector<std::string> DialogArgv(EDialogProgram inProgram, const std::string& inPath, const AlertRequest& inRequest)
{
	const size_t count = inRequest.fButtons.size();
	std::vector<std::string> argv{inPath};
	if (inProgram == eZenity)
	{
		if (count <= 1)
			argv.push_back(inRequest.fCaution ? "--warning" : "--info");
		else
			argv.push_back("--question");
		// Without this zenity would parse the texts as Pango markup, so a "<" or "&" in them could
		// spoil the display.
		argv.push_back("--no-markup");
		argv.push_back("--title=" + inRequest.fHeader);
		argv.push_back("--text=" + BodyText(inRequest));
		if (count >= 1)
			argv.push_back("--ok-label=" + inRequest.fButtons[0]);
		if (count >= 2)
			argv.push_back("--cancel-label=" + inRequest.fButtons[1]);
		if (count >= 3)
			argv.push_back("--extra-button=" + inRequest.fButtons[2]);
		return argv;
	}
	argv.push_back("--title");
	argv.push_back(inRequest.fHeader);
	if (count <= 1)
	{
		argv.push_back(inRequest.fCaution ? "--sorry" : "--msgbox");
		argv.push_back(BodyText(inRequest));
		if (count == 1)
		{
			argv.push_back("--ok-label");
			argv.push_back(inRequest.fButtons[0]);
		}
		return argv;
	}
	// Here count is at least 2. Buttons after the third are not shown by either program.
	argv.push_back(count == 2 ? (inRequest.fCaution ? "--warningyesno" : "--yesno")
	                          : (inRequest.fCaution ? "--warningyesnocancel" : "--yesnocancel"));
	argv.push_back(BodyText(inRequest));
	argv.push_back("--yes-label");
	argv.push_back(inRequest.fButtons[0]);
	argv.push_back("--no-label");
	argv.push_back(inRequest.fButtons[1]);
	if (count >= 3)
	{
		argv.push_back("--cancel-label");
		argv.push_back(inRequest.fButtons[2]);
	}
	return argv;
}

// Maps the dialog's exit code (and zenity's printed extra-button title) to the button.
int DialogAnswer(EDialogProgram inProgram, const AlertRequest& inRequest, int inExitCode, const std::string& inOutput)
{
	const size_t count = inRequest.fButtons.size();
	if (inProgram == eZenity)
	{
		if (inExitCode == 0)
			return 0;
		if (inExitCode == 1)
		{
			// The extra button also exits with 1, so only the printed label tells it apart. With
			// the buttons Save, Cancel and Help, exit code 1 with the output "Help\n" gives 2, and
			// with no output it gives 1.
			std::string printed = inOutput;
			while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r'))
				printed.pop_back();
			if (count >= 3 && printed == inRequest.fButtons[2])
				return 2;
			// zenity answers 1 both for its cancel button and for a closed window.
			return count >= 2 ? 1 : -1;
		}
		return -1;
	}
	if (inExitCode == 0)
		return 0;
	if (inExitCode == 1 && count >= 2)
		return 1;
	if (inExitCode == 2 && count >= 3)
		return 2;
	return -1;
}

// Writes the texts to standard error when it is open.
void WriteToStandardError(const AlertRequest& inRequest)
{
	if (::fcntl(2, F_GETFD) < 0)
		return;
	std::string text = inRequest.fHeader;
	if (!inRequest.fMessage.empty())
		text += (text.empty() ? "" : ": ") + inRequest.fMessage;
	text += '\n';
	WriteFully(2, text.data(), text.size());
}

// The dialogs shown without waiting, collected when they end or are cancelled.
std::mutex sPendingMutex;
// Guarded by sPendingMutex.
std::vector<int32> sPendingDialogs;

void CollectEndedDialogs()
{
	std::lock_guard<std::mutex> lock(sPendingMutex);
	for (size_t i = 0; i < sPendingDialogs.size();)
	{
		// Every result but eChildNotEnded drops the pid, so one that cannot be waited for does not
		// stay in the list. After an erase the next pid has moved to index i, hence no increment.
		if (WaitForChildExit(uint32(sPendingDialogs[i]), false) != eChildNotEnded)
			sPendingDialogs.erase(sPendingDialogs.begin() + long(i));
		else
			++i;
	}
}

}  // namespace

void RingTerminalBell()
{
	// The check keeps the bell character out of a redirected file or pipe.
	if (::isatty(2))
		(void)!::write(2, "\a", 1);
}

bool CanShowAlertDialogs()
{
	std::string path;
	return FindDialogProgram(path) != eNoDialog;
}

// False means only that the request has no buttons. True with outButton -1 means the dialog ended
// without a recognised button.
bool RunAlert(const AlertRequest& inRequest, int& outButton)
{
	outButton = -1;
	if (inRequest.fButtons.empty())
		return false;
	std::string path;
	const EDialogProgram program = FindDialogProgram(path);
	if (program != eNoDialog)
	{
		std::string output;
		int exitCode = 0;
		if (RunProgramAndWait(DialogArgv(program, path, inRequest), output, 4096, exitCode))
		{
			outButton = DialogAnswer(program, inRequest, exitCode, output);
			return true;
		}
	}
	// Also reached when a dialog program was found but could not be run. Nobody can answer then,
	// so the default button counts as chosen.
	WriteToStandardError(inRequest);
	outButton = 0;
	return true;
}

bool ShowAlertWithoutAnswer(const AlertRequest& inRequest)
{
	if (inRequest.fButtons.empty())
		return false;
	CollectEndedDialogs();
	std::string path;
	const EDialogProgram program = FindDialogProgram(path);
	int32 pid = 0;
	if (program != eNoDialog && StartProgram(DialogArgv(program, path, inRequest), pid))
	{
		std::lock_guard<std::mutex> lock(sPendingMutex);
		sPendingDialogs.push_back(pid);
		return true;
	}
	WriteToStandardError(inRequest);
	return true;
}

void CancelPendingAlerts()
{
	std::vector<int32> pending;
	{
		// The list is taken over under the lock and worked through outside it, so the blocking
		// waits below do not hold up other alerts.
		std::lock_guard<std::mutex> lock(sPendingMutex);
		pending.swap(sPendingDialogs);
	}
	for (int32 pid : pending)
	{
		// Asked first so that no signal goes to a child that has already ended.
		if (WaitForChildExit(uint32(pid), false) == eChildNotEnded)
		{
			SendKillSignal(uint32(pid));
			WaitForChildExit(uint32(pid), true);
		}
	}
}

}  // namespace plim
