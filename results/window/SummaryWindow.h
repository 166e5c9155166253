// The summary window: the run's summary (results/SummaryStore.h) in a
// window of its own, apart from the main window and never modal. A table of
// the addresses with their figures, sortable by any column (a click on its
// header, or "Sort by"), filtered to all addresses, those that changed
// between answered and not answered, or those with no reply now; below it
// the trace of the selected address's last round-trip times, with the echoes
// that got no reply marked; "Save as CSV…" for what the table shows.
//
// Given a source of the run's echoes (SetTraceSource), it offers "Whole
// run" under the trace: checked, the trace draws every echo of the selected
// address from the run's first on, read from the source while the window
// shows, with zoom and pan (results/window/SummaryTrace.h) and "Fit all";
// unchecked, as it starts, the trace is the last echoes' as without a
// source. The choice lasts as long as the window.
//
// It follows the store while it is shown, at most once a frame of the
// display: an echo only marks the store changed, and the next frame reads
// it. Putting the rows in order again (a filter or a sort over every
// address) is held to a twentieth of the time, so a sort over a large range
// refreshes a few times a second while the figures on screen still move at
// the frame rate; when the run stops the last order is made at once. Hidden,
// it costs the run nothing: the store does not even call it.
//
// It does not feed the store or clear it; the main window does both. It
// does not ask for file names or show errors either: "Save as CSV…" calls
// onSave, and whoever owns the window asks and reports (platform/vcl's
// TSummaryWindow, through the standard handler).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "results/SummaryStore.h"
#include "results/window/TraceSeries.h"

class QFont;
class QWidget;

namespace results {

class SummaryWindow {
public:
    // The store must outlive the window. `font`: the window's text.
    SummaryWindow(results::SummaryStore& store, const QFont& font);
    ~SummaryWindow();
    SummaryWindow(const SummaryWindow&) = delete;
    SummaryWindow& operator=(const SummaryWindow&) = delete;

    // Opens the window beside `beside` (to its right, below it, or where it
    // covers least of it), sized to fit the screen's available area, or
    // brings it to the front where the user left it. It does not take the
    // focus: the window that had it keeps it, and the focus is in the table
    // when the user moves to this one.
    void Show(const QWidget* beside = nullptr);
    void Close();  // hides it; Esc and the close box do the same
    bool Visible() const;

    void SetFilter(results::SummaryFilter filter);
    results::SummaryFilter Filter() const;
    // By a column (results::SummaryColumn), or -1: in the order the run met
    // the addresses (the list's order).
    void SetSort(int column, bool descending);
    int SortColumn() const;
    bool SortDescending() const;

    // Brings the table up to date at once, as the next frame would.
    void Refresh();
    // The texts of the rows the table shows, in its order, a text a column.
    std::vector<std::vector<std::string>> Rows() const;
    // Selects the row of an address text (false when it is not shown) and
    // shows its trace.
    bool Select(const std::string& address);
    // The address whose trace is shown; empty for none.
    std::string TracedAddress() const;
    std::vector<results::SummarySample> TracedSamples() const;

    // Where the whole run of an address is read from; the window owns it.
    // Without one (as it starts) there is no "Whole run".
    void SetTraceSource(std::unique_ptr<results::TraceSource> source);
    // "Whole run", checked or not; false without a source.
    void SetWholeRun(bool on);
    bool WholeRun() const;
    // The whole run of the traced address as read so far, and whether the
    // source is still reading what is there.
    const results::TraceSeries& WholeRunSeries() const;
    bool WholeRunReading() const;
    // The echoes of the span shown read one by one (when the series keeps
    // bins of several there), as the trace draws them: the series drawn in
    // place of the bins (null: none), whether a span is being read, the
    // spans asked for since the window was made, and the seq of the first
    // and last echo of the span asked for last.
    struct WholeRunDetail {
        const results::TraceSeries* drawn = nullptr;
        bool reading = false;
        std::uint64_t reads = 0;
        std::int64_t firstSeq = 0, lastSeq = 0;
    };
    WholeRunDetail WholeRunDetailNow() const;
    // Keeps the whole run's series in at most `bins` bins (as it starts,
    // TraceSeries::kMaxBins); unchecks "Whole run". For tests and benchmarks.
    void SetWholeRunBins(std::size_t bins);

    // The rows the table shows, in its order, as CSV by the list's rules
    // (platform/stores/CsvExport.h): RFC 4180, UTF-8, the column captions as
    // the header record, CRLF after every record, replacing the file only
    // once all of it is written (platform/stores/AtomicFile.h). Raises
    // stores::ESaveError with the reason.
    void SaveAsCsv(const std::string& path);
    // The "Save as CSV…" button: asks for the name, then calls SaveAsCsv;
    // what it raises is its own to show.
    std::function<void()> onSave;

    // The window's widget (tests, accessibility).
    QWidget* Widget() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace results
