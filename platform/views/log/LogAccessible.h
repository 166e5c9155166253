// What assistive technology reads of the log: the whole text, the selection
// and the caret, as for a read-only multi-line text field.
#pragma once

namespace views {

// Makes Qt describe every log view this way. Qt forgets the factories with
// the application object; installing again is harmless.
void InstallLogAccessible();

}  // namespace views
