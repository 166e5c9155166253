// The program's start-up: the application object, the main window, the
// about box, then the message loop until the main window has closed.
#pragma once

// Returns the program's exit status: 0 after a normal end, 1 when start-up
// failed (the error has been shown).
int KorvidMain(int& argc, char** argv);
