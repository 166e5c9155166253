#include "platform/vcl/Export.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QString>
#include <QWidget>

#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

// ---------------------------------------------------------------- AtomicFile

// QSaveFile makes the temporary file next to the target and renames it into
// place on commit. Its fallback of writing the target directly, when the
// folder cannot take a new file, stays off: that would give up the promise
// that a failed save leaves the old file whole.
AtomicFile::AtomicFile(const std::string& path) : path_(path), file_(std::make_unique<QSaveFile>(ToQString(path))) {
    file_->setDirectWriteFallback(false);
    if (path.empty()) throw ESaveError("Cannot save a file without a name");
    if (!file_->open(QIODevice::WriteOnly)) Fail();
    buffer_.reserve(kChunk);
}

// A QSaveFile destroyed without commit removes its temporary file.
AtomicFile::~AtomicFile() = default;

void AtomicFile::Write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kChunk) Flush();
}

void AtomicFile::Flush() {
    if (buffer_.empty()) return;
    const auto size = static_cast<qint64>(buffer_.size());
    if (file_->write(buffer_.data(), size) != size) Fail();
    buffer_.clear();
}

void AtomicFile::Commit() {
    Flush();
    // commit() flushes, syncs the data to the disk and renames.
    if (!file_->commit()) Fail();
}

void AtomicFile::Fail() {
    const std::string reason = ToStd(file_->errorString());
    file_->cancelWriting();
    throw ESaveError("Cannot save " + Quoted(path_) + ": " + reason);
}

// ---------------------------------------------------------------- dialogs

// The dialog is Qt's, which hands over to the desktop's own (through the
// platform theme or the desktop portal) where there is one.
std::string AskSaveFileName(QWidget* parent, const QString& title, const QString& filter,
                            const QString& suggested) {
    QFileDialog dialog(parent ? parent->window() : nullptr, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDirectory(QDir::home());
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : ToStd(files.first());
}

void SaveAsCsvFromMenu(TListView& list, QWidget* parent) {
    const std::string path = AskSaveFileName(parent, QStringLiteral("Save as CSV"),
                                             QStringLiteral("CSV files (*.csv);;All files (*)"),
                                             QStringLiteral("vantrel-report.csv"));
    if (!path.empty()) list.SaveAsCsv(path);
}

void SaveLogFromMenu(TMemo& memo, QWidget* parent) {
    const std::string path = AskSaveFileName(parent, QStringLiteral("Save Log"),
                                             QStringLiteral("Text files (*.txt *.log);;All files (*)"),
                                             QStringLiteral("vantrel-log.txt"));
    if (!path.empty()) memo.SaveLog(path);
}

}  // namespace vcl
