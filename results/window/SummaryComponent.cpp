#include "results/window/SummaryComponent.h"

#include <QFont>
#include <QString>

#include <string>

#include "platform/vcl/Export.h"
#include "platform/vcl/OwnWindow.h"

namespace results {

TSummaryWindow::TSummaryWindow(vcl::TComponent* owner, results::SummaryStore& store)
    : TComponent(owner),
      view_(std::make_unique<results::SummaryWindow>(store, vcl::FormsFont())),
      beside_(dynamic_cast<vcl::TForm*>(owner)) {
    // Its controls act at once, during an echo's wait too; the save asks
    // for a name in a dialog, so it waits for the end of the echo.
    vcl::LetInputThroughWaits(view_->Widget());
    view_->onSave = [this] {
        vcl::HoldUntilWaitEnds(this, [this] {
            const std::string path = vcl::AskSaveFileName(view_->Widget(), QStringLiteral("Save as CSV"),
                                                          QStringLiteral("CSV files (*.csv);;All files (*)"),
                                                          QStringLiteral("vantrel-summary.csv"));
            if (!path.empty()) view_->SaveAsCsv(path);
        });
    };
}

TSummaryWindow::~TSummaryWindow() = default;

void TSummaryWindow::Show() { view_->Show(beside_ ? beside_->Widget() : nullptr); }

}  // namespace results
