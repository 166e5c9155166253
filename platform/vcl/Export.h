// Taking results out of the window into files: the report list's CSV and
// the log's text (platform/stores/CsvExport.h, LogExport.h) are written
// through AtomicFile (platform/stores/AtomicFile.h), so that a failed save
// never leaves half a file behind; and the dialog that asks for the name.
//
// It does not ask for file names except through AskSaveFileName, which the
// context menus call before they call the controls' save methods, and
// AskOpenFileName, for a file to read.
#pragma once

#include <string>
#include <string_view>

#include "platform/stores/AtomicFile.h"

class QString;
class QWidget;

namespace vcl {

class TControl;
class TListView;
class TMemo;

// The window layer's names for the file a save writes and the error of a
// save that failed (its message names the file and gives the system's
// reason: Cannot save "/home/me/report.csv": Permission denied).
using stores::AtomicFile;
using stores::ESaveError;

// Asks for the name of a file to save in the desktop's save dialog, over
// `parent`'s window, starting in the home folder with `suggested` as the
// name. Before an existing file is replaced it asks, naming the file really
// replaced when the name chosen is a link to it. Empty when the user
// cancels; raises ESaveError for a link that a save would refuse to follow.
std::string AskSaveFileName(QWidget* parent, const QString& title, const QString& filter,
                            const QString& suggested);

// The same for code outside the window layer: UTF-8 texts, over the window
// of `parent` (null: no parent window).
std::string AskSaveFileName(TControl* parent, std::string_view title, std::string_view filter,
                            std::string_view suggested);

// Asks for the name of an existing file to open in the desktop's open
// dialog, over `parent`'s window (null: no parent window), starting in the
// home folder; UTF-8 texts. Empty when the user cancels. Raises ESaveError
// when the dialog cannot be opened.
std::string AskOpenFileName(TControl* parent, std::string_view title, std::string_view filter);

// What the context menus' "Save as CSV…" and "Save Log…" do: ask for a name,
// then save there. Errors are raised; the menus run these under the
// standard handler, which shows them in an error box.
void SaveAsCsvFromMenu(TListView& list, QWidget* parent);
void SaveLogFromMenu(TMemo& memo, QWidget* parent);

}  // namespace vcl
