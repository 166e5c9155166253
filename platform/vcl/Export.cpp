#include "platform/vcl/Export.h"

#include <QDir>
#include <QFileDialog>
#include <QString>
#include <QWidget>

#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string field;
    field.reserve(text.size() + 2);
    field += '"';
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

// ---------------------------------------------------------------- contents

void WriteCsv(TListView& list, AtomicFile& file) {
    const int columns = list.ColumnCount();
    std::string record;
    for (int c = 0; c < columns; ++c) {
        if (c) record += ',';
        record += CsvField(list.ColumnCaption(c));
    }
    record += "\r\n";
    file.Write(record);
    const int rows = list.Items().Count();
    for (int r = 0; r < rows; ++r) {
        const TListItem item = list.Items().Item(r);
        record.clear();
        if (columns > 0) record += CsvField(item.Caption());
        const TListItem::TSubItems subItems = item.SubItems();
        const int given = subItems.Count();
        for (int c = 1; c < columns; ++c) {
            record += ',';
            if (c - 1 < given) record += CsvField(subItems.Strings(c - 1));
        }
        record += "\r\n";
        file.Write(record);
    }
}

void TListView::SaveAsCsv(const std::string& path) {
    AtomicFile file(path);
    WriteCsv(*this, file);
    file.Commit();
}

void TMemo::SaveLog(const std::string& path) {
    AtomicFile file(path);
    WriteLog(*this, file);
    file.Commit();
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
