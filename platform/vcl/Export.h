// Taking results out of the window into files: the report list as CSV, the
// log as plain text, both written through AtomicFile, so that a failed save
// never leaves half a file behind.
//
// It does not look at what the texts mean: cells and lines are written byte
// for byte as the controls hold them (UTF-8, no byte-order mark). It does not
// ask for file names either, except through AskSaveFileName, which the
// context menus call before they call the controls' save methods.
#pragma once

#include <string>
#include <string_view>

#include "platform/vcl/AtomicFile.h"

class QString;
class QWidget;

namespace vcl {

class TListView;
class TMemo;

// RFC 4180, 2.6 and 2.7: a field holding a comma, a double quote, CR or LF
// is enclosed in double quotes and each double quote in it is doubled; any
// other field is written as it is.
std::string CsvField(std::string_view text);

// The report list as CSV: a header record of the column captions, then one
// record for each row, its caption first and as many sub-items as there are
// further columns (missing ones empty). Records end in CRLF (RFC 4180, 2.1).
void WriteCsv(TListView& list, AtomicFile& file);

// The log's lines, each followed by "\n".
void WriteLog(TMemo& memo, AtomicFile& file);

// Asks for the name of a file to save in the desktop's save dialog, over
// `parent`'s window, starting in the home folder with `suggested` as the
// name; the dialog asks before an existing file is replaced. Empty when the
// user cancels.
std::string AskSaveFileName(QWidget* parent, const QString& title, const QString& filter,
                            const QString& suggested);

// What the context menus' "Save as CSV…" and "Save Log…" do: ask for a name,
// then save there. Errors are raised; the menus run these under the
// standard handler, which shows them in an error box.
void SaveAsCsvFromMenu(TListView& list, QWidget* parent);
void SaveLogFromMenu(TMemo& memo, QWidget* parent);

}  // namespace vcl
