#include "platform/vcl/Export.h"

#include <QDir>
#include <QFileDialog>
#include <QString>
#include <QWidget>

#include "platform/vcl/OwnWindow.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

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

QFont FormsFont() { return ToQFont(TFont{}); }

void RunGuarded(const std::function<void()>& handler) {
    Guarded([&] { handler(); });
}

}  // namespace vcl
