// A saved run (.vantrel), opened read-only in a window of its own: the
// run's settings and its start and end time as a line at the top, then the
// list and the log of every echo exactly as the main window showed them
// (the log's lines that were not an echo's among them, in their places),
// and "Summary…" (a button, the list's context menu, Ctrl+I) opening the
// run's summary.
//
// The list and the log read the run's echoes from the file as they are
// shown (an EchoBook with the file as its archive: a few pages of records
// in memory, however long the run), so the window is up at once; the
// checks that read the whole file (integrity, every echo's values) run on a
// thread of their own meanwhile, and a file that fails them closes the
// window and gives the error box with the reason. The summary, per address,
// is worked out from the whole file on that thread once the file passed, or
// at once when asked for before.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/Vcl.h"
#include "results/EchoResult.h"
#include "results/EchoText.h"
#include "results/SummaryStore.h"
#include "results/run/RunEcho.h"

namespace vcl {
class TShortCut;
}  // namespace vcl
namespace results {
class SummaryWindow;
class TSummaryWindow;
}  // namespace results
namespace run {
class RunFile;
class RunStore;
}  // namespace run

// The current run's database as the echo book's archive: record k of the
// book is echo k of the run, as long as every record went into the run in
// turn (Mapped stops the count where one did not).
class TRunArchive : public results::EchoArchive {
public:
    TRunArchive(run::RunStore& store, std::int32_t size) : store_(store), size_(size) {}
    std::uint64_t Written() const override;
    bool Read(std::uint64_t first, std::size_t count, std::vector<results::EchoResult>& out) const override;
    // The book's next record is to be the run's next echo: when it is not,
    // no record from there on is read from the run.
    void Mapped(std::uint64_t record);
    run::RunStore& Store() const { return store_; }

private:
    run::RunStore& store_;
    std::int32_t size_;
    std::uint64_t limit_ = std::numeric_limits<std::uint64_t>::max();
    mutable std::vector<run::RunEcho> read_;
};

// A saved run's file as the echo book's archive.
class TFileArchive : public results::EchoArchive {
public:
    explicit TFileArchive(const run::RunFile& file);
    std::uint64_t Written() const override;
    bool Read(std::uint64_t first, std::size_t count, std::vector<results::EchoResult>& out) const override;

private:
    const run::RunFile& file_;
};

class TRunWindow : public vcl::TForm {
public:
    // An empty window, owned by `owner`; Load fills it.
    explicit TRunWindow(rtl::TComponent* owner);
    ~TRunWindow() override;

    // Shows the echoes of `file`, which the window keeps, in the list and
    // the log, in the run's order, and its settings in the line at the top;
    // `name` is the file's, for the caption. Raises rtl::ERangeError for
    // more echoes than a list holds. With `check`, the file at that path
    // (the same) goes through every check apart, as said above.
    void Load(std::unique_ptr<run::RunFile> file, const std::string& name, const std::string& check = {});
    // Whether the checks apart are done (or were never asked for).
    bool Checked() const { return !FChecker.joinable(); }
    // The checks apart are done: called on the window's thread.
    void CheckDone();

    vcl::TPanel* Panel1 = nullptr;
    vcl::TLabel* SettingsLabel = nullptr;
    vcl::TButton* btnSummary = nullptr;
    vcl::TListView* ListView1 = nullptr;
    vcl::TMemo* DisplayMemo = nullptr;

    void SummaryClick(rtl::TObject* Sender);
    // Worked out from the whole file (see above).
    results::SummaryStore& Summary();
    results::SummaryWindow* SummaryWindow() const;  // null until first opened
    const results::EchoBook& Echoes() const { return FEchoes; }

    // The echo as the main window kept it when it ended, from what the file
    // holds of it and the run's request size.
    static results::EchoResult EchoOf(const run::RunEcho& echo, std::int32_t size);
    // What of the echo's texts the run must keep beside its numbers (the
    // main window's echo as it ended): none when EchoOf gives them back.
    static bool TextsOf(const results::EchoResult& echo, std::string& addressText, std::string& error);
    // The line at the top: the settings, then the start and end in local
    // time.
    static std::string SettingsText(const run::RunSettings& settings);

private:
    void FormClose(rtl::TObject* Sender, vcl::TCloseAction& Action);
    void FormResize(rtl::TObject* Sender);

    std::unique_ptr<run::RunFile> FFile;
    std::unique_ptr<TFileArchive> FArchive;
    results::EchoBook FEchoes;
    // The summary: worked out by the checker once the file passed, or here
    // when asked for before it is done.
    std::unique_ptr<results::SummaryStore> FSummary = std::make_unique<results::SummaryStore>();
    std::unique_ptr<results::SummaryStore> FCheckedSummary;  // the checker's, until CheckDone
    bool FSummed = false;                                    // FSummary holds the whole file
    std::thread FChecker;
    std::atomic<bool> FCancelCheck{false};
    std::string FCheckFailure;       // the checker's reason; empty when the file passed
    std::uint32_t FCheckWindow = 0;  // the message window the checker posts to
    results::TSummaryWindow* FSummaryWindow = nullptr;
    vcl::TShortCut* FSummaryKey = nullptr;
    std::string FPath;  // the file's, for the summary's whole run
};
