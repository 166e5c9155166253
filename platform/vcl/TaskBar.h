// The run's progress on the desktop's task bar or dock, through the
// launcher-entry signal that docks and task managers read
// (com.canonical.Unity.LauncherEntry, keyed by the program's desktop file,
// application://org.vantrel.Vantrel.desktop) on the session bus.
//
// It sends only where the desktop gave the program a session bus
// (DBUS_SESSION_BUS_ADDRESS), so that it never starts one, and sends a new
// value at most ten times a second; without a listener the signal costs a
// message on the bus and nothing else.
#pragma once

namespace vcl {

// Shows `fraction` (0 to 1) of the work done.
void SetTaskBarProgress(double fraction);
// Takes the progress off the task bar again (once shown).
void ClearTaskBarProgress();

}  // namespace vcl
