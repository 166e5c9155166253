#include "platform/views/common/CallbackGuard.h"

#include <atomic>

namespace views {
namespace {

// Set once by the window layer's application object, read on the GUI thread.
std::atomic<CallbackErrorSink> sink{nullptr};

}  // namespace

void SetCallbackErrorSink(CallbackErrorSink s) { sink.store(s); }

void ReportCallbackError(std::exception_ptr error) noexcept {
    CallbackErrorSink s = sink.load();
    if (!s) return;
    try {
        s(std::move(error));
    } catch (...) {
        // The sink could not even take it (no memory left): the call has
        // answered, and that is all that can be done.
    }
}

}  // namespace views
