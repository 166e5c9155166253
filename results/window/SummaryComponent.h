// The summary window (results/window/SummaryWindow.h) as a component
// of a form: owned and destroyed with its owner, in the program's font, its
// "Save as CSV…" asking for the name and showing a failed save's reason
// through the standard handler, as the list's does.
#pragma once

#include <memory>

#include "platform/vcl/Vcl.h"
#include "results/SummaryStore.h"
#include "results/window/SummaryWindow.h"

namespace results {

class TSummaryWindow : public vcl::TComponent {
public:
    // The store must outlive the window.
    TSummaryWindow(vcl::TComponent* owner, results::SummaryStore& store);
    ~TSummaryWindow() override;

    // Opens the window beside its owner's form, or brings it to the front;
    // the form keeps the focus.
    void Show();
    SummaryWindow& View() const { return *view_; }

private:
    std::unique_ptr<SummaryWindow> view_;
    vcl::TForm* beside_;  // the owner, when it is a form
};

}  // namespace results
