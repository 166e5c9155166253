#include "platform/vcl/Export.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel/Descriptors.h"

#include "platform/vcl/OwnWindow.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

// ---------------------------------------------------------------- dialogs

namespace {

constexpr int kDialogDescriptors = 16;

// Asks before `path` is replaced, naming the file the save will really
// replace when a link leads from the name chosen to another file. True when
// nothing is there or the user says yes.
bool MayReplace(QWidget* parent, const QString& title, const std::string& path) {
    // A link the save would refuse to follow raises its reason here, before
    // any question.
    const std::string target = stores::SaveTarget(path);
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0) return true;
    const QString name = QFileInfo(ToQString(path)).fileName();
    QString text;
    if (target == path) {
        text = QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(name);
    } else {
        const QString real = ToQString(target);
        text = QStringLiteral("%1 is a link to %2, which already exists.\nDo you want to replace %2?")
                   .arg(name, real);
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

// The dialog is Qt's, which hands over to the desktop's own (through the
// platform theme or the desktop portal) where there is one. The question
// before a file is replaced is ours, so that it can say where a link leads.
std::string AskSaveFileName(QWidget* parent, const QString& title, const QString& filter,
                            const QString& suggested) {
    // The dialog lists folders and watches them: without descriptors to
    // spare it would fail in ways it does not report.
    if (!kernel::DescriptorsAvailable(kDialogDescriptors))
        throw ESaveError("Cannot open the save dialog: " + std::string(std::strerror(EMFILE)));
    QFileDialog dialog(parent ? parent->window() : nullptr, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilter(filter);
    dialog.setDirectory(QDir::home());
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return {};
    const std::string path = ToStd(files.first());
    return MayReplace(parent ? parent->window() : nullptr, title, path) ? path : std::string();
}

std::string AskSaveFileName(TControl* parent, std::string_view title, std::string_view filter,
                            std::string_view suggested) {
    return AskSaveFileName(parent ? parent->Widget() : nullptr, ToQString(title), ToQString(filter),
                           ToQString(suggested));
}

std::string AskOpenFileName(TControl* parent, std::string_view title, std::string_view filter) {
    // As for the save dialog: it needs descriptors to spare.
    if (!kernel::DescriptorsAvailable(kDialogDescriptors))
        throw ESaveError("Cannot open the open dialog: " + std::string(std::strerror(EMFILE)));
    QWidget* over = parent && parent->Widget() ? parent->Widget()->window() : nullptr;
    QFileDialog dialog(over, ToQString(title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(ToQString(filter));
    dialog.setDirectory(QDir::home());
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

QFont FormsFont() { return ToQFont(TFont{}); }

void RunGuarded(const std::function<void()>& handler) {
    Guarded([&] { handler(); });
}

}  // namespace vcl
