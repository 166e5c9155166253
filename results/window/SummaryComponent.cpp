#include "results/window/SummaryComponent.h"

#include <QFont>
#include <QString>

#include <string>

#include "platform/vcl/Export.h"
#include "platform/vcl/OwnWindow.h"

namespace vcl {

TSummaryWindow::TSummaryWindow(TComponent* owner, results::SummaryStore& store)
    : TComponent(owner), view_(std::make_unique<views::SummaryWindow>(store, FormsFont())) {
    view_->onSave = [this] {
        RunGuarded([this] {
            const std::string path = AskSaveFileName(view_->Widget(), QStringLiteral("Save as CSV"),
                                                     QStringLiteral("CSV files (*.csv);;All files (*)"),
                                                     QStringLiteral("vantrel-summary.csv"));
            if (!path.empty()) view_->SaveAsCsv(path);
        });
    };
}

TSummaryWindow::~TSummaryWindow() = default;

}  // namespace vcl
