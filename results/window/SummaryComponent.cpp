#include "results/window/SummaryComponent.h"

#include <QFont>
#include <QString>

#include <string>

#include "platform/vcl/Export.h"
#include "platform/vcl/OwnWindow.h"

namespace results {

TSummaryWindow::TSummaryWindow(vcl::TComponent* owner, results::SummaryStore& store)
    : TComponent(owner), view_(std::make_unique<results::SummaryWindow>(store, vcl::FormsFont())) {
    view_->onSave = [this] {
        vcl::RunGuarded([this] {
            const std::string path = vcl::AskSaveFileName(view_->Widget(), QStringLiteral("Save as CSV"),
                                                          QStringLiteral("CSV files (*.csv);;All files (*)"),
                                                          QStringLiteral("vantrel-summary.csv"));
            if (!path.empty()) view_->SaveAsCsv(path);
        });
    };
}

TSummaryWindow::~TSummaryWindow() = default;

}  // namespace results
