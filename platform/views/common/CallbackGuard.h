// The guard for calls that come from the toolkit or the accessibility
// bridge straight into the views (a screen reader asking for the log's
// text, say), where no handler of the window layer is on the way to catch
// what is thrown: an allocation that fails must not unwind through the
// bridge into std::terminate.
//
// What is caught goes to the sink the window layer sets, which reports it
// once the program's own code runs again (platform/vcl); the call itself
// answers with its fallback (an empty text, no child).
#pragma once

#include <exception>
#include <utility>

namespace views {

using CallbackErrorSink = void (*)(std::exception_ptr error);

// The sink for errors caught by GuardedCallback; null drops them.
void SetCallbackErrorSink(CallbackErrorSink sink);
// Hands `error` to the sink.
void ReportCallbackError(std::exception_ptr error) noexcept;

// `f()`, or `fallback` when it throws.
template <class R, class F>
R GuardedCallback(R fallback, F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        ReportCallbackError(std::current_exception());
        return fallback;
    }
}

template <class F>
void GuardedCallback(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {
        ReportCallbackError(std::current_exception());
    }
}

}  // namespace views
