// A saved run (.vantrel), opened read-only in a window of its own: the
// run's settings and its start and end time as a line at the top, then the
// list and the log of every echo exactly as the main window showed them,
// and "Summary…" (a button, the list's context menu, Ctrl+I) opening the
// run's summary.
//
// The whole run is read in one pass when the window is made and held in
// memory (its echoes as records of an EchoBook, its summary): a run of
// millions of echoes costs what the main window's run of them did.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/Vcl.h"
#include "results/EchoResult.h"
#include "results/EchoText.h"
#include "results/SummaryStore.h"

namespace vcl {
class TShortCut;
}  // namespace vcl
namespace results {
class SummaryWindow;
class TSummaryWindow;
}  // namespace results
namespace run {
class RunFile;
struct RunEcho;
struct RunSettings;
}  // namespace run

class TRunWindow : public vcl::TForm {
public:
    // An empty window, owned by `owner`; Load fills it.
    explicit TRunWindow(rtl::TComponent* owner);
    ~TRunWindow() override;

    // Reads every echo of `file` into the list, the log and the summary, in
    // the run's order, and its settings into the line at the top; `name` is
    // the file's, for the caption. Raises run::ERunFileError when the file
    // changed under it, and rtl::ERangeError for more echoes than a list
    // holds.
    void Load(const run::RunFile& file, const std::string& name);

    vcl::TPanel* Panel1 = nullptr;
    vcl::TLabel* SettingsLabel = nullptr;
    vcl::TButton* btnSummary = nullptr;
    vcl::TListView* ListView1 = nullptr;
    vcl::TMemo* DisplayMemo = nullptr;

    void SummaryClick(rtl::TObject* Sender);
    results::SummaryStore& Summary() { return FSummary; }
    results::SummaryWindow* SummaryWindow() const;  // null until first opened
    const results::EchoBook& Echoes() const { return FEchoes; }

    // The echo as the main window kept it when it ended, from what the file
    // holds of it and the run's request size.
    static results::EchoResult EchoOf(const run::RunEcho& echo, std::int32_t size);
    // The line at the top: the settings, then the start and end in local
    // time.
    static std::string SettingsText(const run::RunSettings& settings);

private:
    void FormClose(rtl::TObject* Sender, vcl::TCloseAction& Action);
    void FormResize(rtl::TObject* Sender);

    results::EchoBook FEchoes;
    results::SummaryStore FSummary;
    results::TSummaryWindow* FSummaryWindow = nullptr;
    vcl::TShortCut* FSummaryKey = nullptr;
    std::string FPath;  // the file's, for the summary's whole run
};
