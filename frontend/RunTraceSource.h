// The summary window's whole run of an address (results/window's
// TraceSource), read from the run's database by run::RunTrace: the main
// window's current run file, or a saved run opened in a window of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "results/window/TraceSeries.h"

namespace run {
class RunTrace;
}  // namespace run

class RunTraceSource : public results::TraceSource {
public:
    // `path` gives the database's file when an address is started (empty:
    // there is no run yet); `live`: the current run's file, which its
    // writer may still add to, else a saved run.
    RunTraceSource(std::function<std::string()> path, bool live);
    ~RunTraceSource() override;

    void Start(const Address& address) override;
    void Take(std::vector<results::TraceEcho>& echoes, Reach& reach) override;
    void ReadSpan(std::vector<SpanBin> bins, std::int64_t lastSeq) override;
    bool TakeSpan(std::vector<results::TraceEcho>& echoes, std::string& error) override;
    // The reader of the address started, if any; for benchmarks.
    const run::RunTrace* Reader() const { return trace_.get(); }

    // The address number and name the file keeps the echoes of a summary's
    // address by: its number, or for a text "a.b.c.d [name]" the two parts.
    // False for a text that names no address of the file.
    static bool KeyOf(const Address& address, std::uint32_t& number, std::string& name);

private:
    std::function<std::string()> path_;
    bool live_;
    std::unique_ptr<run::RunTrace> trace_;
    std::string error_;  // why nothing is read for the address started
};
