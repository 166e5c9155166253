#include "platform/vcl/SummaryWindow.h"

#include <QString>

#include <string>

#include "platform/vcl/Export.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

TSummaryWindow::TSummaryWindow(TComponent* owner, stores::SummaryStore& store)
    : TComponent(owner),
      view_(std::make_unique<views::SummaryWindow>(store, ToQFont(TFont{}))),
      beside_(dynamic_cast<TForm*>(owner)) {
    // Its controls act at once, during an echo's wait too; the save asks
    // for a name in a dialog, so it waits for the end of the echo.
    LetInputThroughWaits(view_->Widget());
    view_->onSave = [this] {
        HoldUntilWaitEnds(this, [this] {
            const std::string path = AskSaveFileName(view_->Widget(), QStringLiteral("Save as CSV"),
                                                     QStringLiteral("CSV files (*.csv);;All files (*)"),
                                                     QStringLiteral("vantrel-summary.csv"));
            if (!path.empty()) view_->SaveAsCsv(path);
        });
    };
}

TSummaryWindow::~TSummaryWindow() = default;

void TSummaryWindow::Show() { view_->Show(beside_ ? beside_->Widget() : nullptr); }

}  // namespace vcl
