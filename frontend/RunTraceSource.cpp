/*
 * Feeds a summary's trace from the run's database. Start turns the address into a number and name
 * and opens a reader for them, or leaves the reason in error_. Take then passes on the reader's
 * echoes and progress, or that reason. ReadSpan and TakeSpan ask for and collect a chosen span
 * through the same reader.
 */
#include "frontend/RunTraceSource.h"

#include <algorithm>
#include <string_view>

#include "results/Dotted.h"
#include "results/run/RunTrace.h"

RunTraceSource::RunTraceSource(std::function<std::string()> path, bool live)
    : path_(std::move(path)), live_(live) {}

RunTraceSource::~RunTraceSource() = default;

bool RunTraceSource::KeyOf(const Address& address, std::uint32_t& number, std::string& name) {
    name.clear();
    if (address.byNumber) {
        number = address.number;
        return true;
    }
    // "a.b.c.d [name]": the row's caption of an echo pinged by a name.
    std::string_view text = address.label;
    const std::size_t open = text.find(" [");
    if (open == std::string_view::npos || !text.ends_with(']')) return false;
    name = std::string(text.substr(open + 2, text.size() - open - 3));
    return results::ParseDotted(text.substr(0, open), number);
}

void RunTraceSource::Start(const Address& address) {
    // Dropped before any early return, so a failed or empty start never leaves the previous
    // address's reader behind.
    trace_.reset();
    error_.clear();
    if (address.label.empty()) return;
    std::uint32_t number = 0;
    std::string name;
    const std::string path = path_ ? path_() : std::string();
    if (path.empty())
        error_ = "the run has no database";
    else if (!KeyOf(address, number, name))
        error_ = "the run's file does not keep this address by itself";
    else
        trace_ = std::make_unique<run::RunTrace>(path, live_, number, name);
}

namespace {

void Convert(const std::vector<run::RunTrace::Echo>& read, std::vector<results::TraceEcho>& echoes) {
    echoes.reserve(echoes.size() + read.size());
    for (const auto& e : read) {
        results::TraceEcho echo;
        echo.atMs = e.endUs / 1000;
        // Any status but 0 leaves rttMicros at its default; a round trip beyond 32 bits is capped,
        // not wrapped.
        echo.answered = e.status == 0;
        if (echo.answered)
            echo.rttMicros = static_cast<std::uint32_t>(std::min<std::int64_t>(e.rttUs, UINT32_MAX));
        echo.seq = e.seq;
        echoes.push_back(echo);
    }
}

}  // namespace

void RunTraceSource::Take(std::vector<results::TraceEcho>& echoes, Reach& reach) {
    // Clears what the caller's last call left, since the path without a reader sets only live and
    // error.
    reach = {};
    reach.live = live_;
    if (!trace_) {
        reach.error = error_;
        return;
    }
    std::vector<run::RunTrace::Echo> read;
    run::RunTrace::Reach at;
    trace_->Take(read, at);
    Convert(read, echoes);
    reach.reading = at.reading;
    reach.upToMs = at.upToUs / 1000;
    reach.error = at.error;
}

void RunTraceSource::ReadSpan(std::vector<SpanBin> bins, std::int64_t lastSeq) {
    if (!trace_) return;
    std::vector<run::RunTrace::SpanBin> span;
    span.reserve(bins.size());
    for (const SpanBin& b : bins) span.push_back({b.firstSeq, b.echoes});
    trace_->ReadSpan(std::move(span), lastSeq);
}

bool RunTraceSource::TakeSpan(std::vector<results::TraceEcho>& echoes, std::string& error) {
    if (!trace_) return false;
    std::vector<run::RunTrace::Echo> read;
    // On false, echoes stays as it was.
    if (!trace_->TakeSpan(read, error)) return false;
    Convert(read, echoes);
    return true;
}
