// The summary window (platform/views/summary/SummaryWindow.h) as a component
// of a form: owned and destroyed with its owner, in the program's font, its
// "Save as CSV…" asking for the name and showing a failed save's reason
// through the standard handler, as the list's does.
#pragma once

#include <memory>

#include "platform/stores/SummaryStore.h"
#include "platform/vcl/Vcl.h"
#include "platform/views/summary/SummaryWindow.h"

namespace vcl {

class TSummaryWindow : public TComponent {
public:
    // The store must outlive the window.
    TSummaryWindow(TComponent* owner, stores::SummaryStore& store);
    ~TSummaryWindow() override;

    // Opens the window beside its owner's form, or brings it to the front;
    // the form keeps the focus.
    void Show();
    views::SummaryWindow& View() const { return *view_; }

private:
    std::unique_ptr<views::SummaryWindow> view_;
    TForm* beside_;  // the owner, when it is a form
};

}  // namespace vcl
