// Taking results out of the window into files: the one way the report list's
// CSV and the log's text (platform/stores/CsvExport.h, LogExport.h) are
// written, so that a failed save never leaves half a file behind, and the
// dialog that asks for the name.
//
// It does not ask for file names except through AskSaveFileName, which the
// context menus call before they call the controls' save methods.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"
#include "platform/stores/ByteSink.h"

class QSaveFile;
class QString;
class QWidget;

namespace vcl {

class TListView;
class TMemo;

// A save that failed. The message names the file and gives the system's
// reason: Cannot save "/home/me/report.csv": Permission denied
class ESaveError : public rtl::Exception {
public:
    using Exception::Exception;
};

// A file written whole or not at all. The bytes go to a temporary file in
// the target's own folder; Commit flushes it to the disk and renames it over
// the target in one step. Until then the target, if there is one, is left as
// it was, and an object destroyed without Commit removes its temporary file.
class AtomicFile : public stores::ByteSink {
public:
    // Raises ESaveError when the temporary file cannot be made (a missing or
    // read-only folder, a name that is a folder).
    explicit AtomicFile(const std::string& path);
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Bytes are gathered and written in large pieces; a write that fails is
    // reported by Write or at the latest by Commit. Both raise ESaveError.
    void Write(std::string_view bytes) override;
    void Commit();

private:
    void Flush();
    [[noreturn]] void Fail();

    std::string path_;
    std::unique_ptr<QSaveFile> file_;
    std::string buffer_;
};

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
