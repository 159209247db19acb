#pragma once
// Alerts on Linux. With a display (DISPLAY or WAYLAND_DISPLAY set) and zenity or kdialog on
// PATH, the alert is that program's dialog, started with an argv (markup off for zenity) and
// its answer mapped back to the button pressed. Without them, the header and the message go to
// standard error (when it is open) and the default button is the answer at once, so an alert
// never blocks a run without a display. kdialog has no switch for plain text: it shows rich
// text when the text looks like it.

#include <string>
#include <vector>

#include "PlimTypes.h"

namespace plim {

struct AlertRequest
{
	std::string fHeader;               // UTF-8
	std::string fMessage;              // UTF-8, may be empty
	bool fCaution = false;
	// The titles of the default, alternate and other buttons, in that order (one to three).
	std::vector<std::string> fButtons;
};

// The button pressed: 0 default, 1 alternate, 2 other; -1 when the dialog was closed without a
// button. False when no alert could be shown at all (no button list).
bool RunAlert(const AlertRequest& inRequest, int& outButton);
// Shows the alert without waiting for the answer (which is dropped). In a run without a display
// it writes the texts to standard error and returns at once.
bool ShowAlertWithoutAnswer(const AlertRequest& inRequest);
// Closes the dialogs shown without waiting that are still open.
void CancelPendingAlerts();

// The alert sound: the terminal bell on standard error when it is a terminal.
void RingTerminalBell();

// True when dialogs can be shown (a display and a dialog program); the setting PLIM_NO_DIALOGS
// (any non-empty value) turns dialogs off.
bool CanShowAlertDialogs();

}  // namespace plim
