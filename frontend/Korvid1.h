// The main window: the settings fields, the button bar, the report list and
// the log, the runs behind Start and Stop, and what every echo shows.
//
// A run executes on the GUI thread inside the Start handler, one echo at a
// time; between echoes the message loop runs once so Stop, resizing and
// About stay live. Runs never nest.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "component/Ping.h"
#include "frontend/Dotted.h"  // the unit's address routines, apart from the window
#include "platform/vcl/Vcl.h"
#include "results/EchoResult.h"
#include "results/EchoText.h"
#include "results/SummaryStore.h"
#include "results/run/RunEcho.h"

namespace vcl {
class TShortCut;
}  // namespace vcl
class TRunWindow;
class TRunArchive;
namespace results {
class SummaryWindow;
class TSummaryWindow;
}  // namespace results
namespace run {
class RunStore;
}  // namespace run

class TKorvidForm : public vcl::TForm {
public:
    explicit TKorvidForm(rtl::TComponent* owner);
    ~TKorvidForm() override;

    // Controls and the component, in their declared order.
    TPing* Ping1 = nullptr;
    vcl::TLabel* Label1 = nullptr;
    vcl::TMemo* DisplayMemo = nullptr;
    vcl::TPanel* Panel1 = nullptr;
    vcl::TEdit* edtFrom = nullptr;
    vcl::TLabel* Label2 = nullptr;
    vcl::TEdit* edtTo = nullptr;
    vcl::TLabel* Label4 = nullptr;
    vcl::TEdit* edtTimeout = nullptr;
    vcl::TEdit* edtSize = nullptr;
    vcl::TLabel* Label5 = nullptr;
    vcl::TEdit* edtTimes = nullptr;
    vcl::TLabel* Label6 = nullptr;
    vcl::TCheckBox* chkEnd = nullptr;
    vcl::TPanel* Panel2 = nullptr;
    vcl::TSpeedButton* btnStart = nullptr;
    vcl::TSpeedButton* btnStop = nullptr;
    vcl::TSpeedButton* SpeedButton1 = nullptr;
    vcl::TSpeedButton* AboutButton = nullptr;
    vcl::TListView* ListView1 = nullptr;

    // Handlers, in their declared order.
    void Ping1Display(rtl::TObject* Sender, const std::string& Msg);
    void Ping1DnsLookupDone(rtl::TObject* Sender, std::uint16_t Error);
    void Ping1EchoRequest(rtl::TObject* Sender);
    void Ping1EchoReply(rtl::TObject* Sender, std::int32_t Error);
    void btnStartClick(rtl::TObject* Sender);
    void btnStopClick(rtl::TObject* Sender);
    void chkEndClick(rtl::TObject* Sender);
    void edtFromChange(rtl::TObject* Sender);
    void SpeedButton1Click(rtl::TObject* Sender);
    void AboutButtonClick(rtl::TObject* Sender);
    void FormResize(rtl::TObject* Sender);
    void FormActivate(rtl::TObject* Sender);
    void edtFromKeyPress(rtl::TObject* Sender, char& Key);
    void edtToKeyPress(rtl::TObject* Sender, char& Key);

    // The run's summary: kept from every echo's row, cleared by Start, shown
    // in a window of its own ("Summary…" in the list's context menu, Ctrl+I).
    void SummaryClick(rtl::TObject* Sender);
    results::SummaryStore& Summary() { return FSummary; }
    results::SummaryWindow* SummaryWindow() const;  // null until first opened

    // The run's echoes, which the list's rows and the log's entries show.
    const results::EchoBook& Echoes() const { return FEchoes; }

    // The current run's database (results/run/RunStore.h): every echo from
    // Start on, cleared by the next Start and at the end; "Save Run…" in the
    // list's context menu (Ctrl+S) writes it to a file.
    void SaveRunClick(rtl::TObject* Sender);
    run::RunStore* Run() const { return FRun.get(); }  // null before the first Start

    // "Open Run…" in the list's context menu (Ctrl+O): a saved run, checked
    // and read, in a window of its own (frontend/RunWindow.h) beside this
    // one; a file that fails a check gives the error box with the reason
    // and nothing else. The windows open now, oldest first (a closed one
    // is hidden at once and freed later).
    void OpenRunClick(rtl::TObject* Sender);
    // Opens the run file at `path` as the menu entry does after its dialog.
    void OpenRun(const std::string& path);
    std::vector<TRunWindow*> RunWindows() const;

    // How a run paces its echoes, chosen in the list's context menu and
    // fixed while a run is under way: "Echoes at once" (range runs; 1, the
    // default, is one echo at a time) and "Interval" between the starts of
    // two echoes (none by default). Neither is kept between starts.
    static constexpr std::int32_t kEchoesAtOnceValues[] = {1, 4, 16, 64, 256};
    static constexpr std::int32_t kIntervalValues[] = {0, 10, 100, 1000};
    void EchoesAtOnceChoose(rtl::TObject* Sender, std::int32_t Index);
    void IntervalChoose(rtl::TObject* Sender, std::int32_t Index);
    std::int32_t EchoesAtOnce() const { return FEchoesAtOnce; }
    std::int32_t IntervalMs() const { return FIntervalMs; }

    // For inspection by tests.
    bool Running() const { return FRunning; }
    bool StopRequested() const { return FStopRequested; }
    const std::string& TargetHost() const { return FTargetHost; }
    std::int32_t RepeatLeft() const { return FRepeatLeft; }

private:
    void LoadFormDescription();
    void RangeRun(std::int32_t step);
    void SingleHostRun(std::int32_t step);
    void SetIdleButtons();
    // Closing the window during a run ends the run at its next test of the
    // stop flag; the program ends once the run has returned.
    void FormClose(rtl::TObject* Sender, vcl::TCloseAction& Action);

    std::int32_t FRepeatLeft = 0;
    std::int32_t FEchoesAtOnce = 1;
    std::int32_t FIntervalMs = 0;
    bool FStopRequested = false;
    std::string FTargetHost;
    // The range loop's address as a number, while FTargetHost is its text.
    std::uint32_t FTargetNumber = 0;
    bool FTargetNumbered = false;
    bool FRangeRun = false;
    std::uint32_t FPass = 0;  // the pass of the run's last echo
    // The echoes of the run, which the list's rows and the log's entries
    // show, and the one in progress: its record and its row.
    results::EchoBook FEchoes;
    results::EchoResult FEcho;
    std::uint32_t FEchoRecord = 0;
    vcl::TListItem FEchoItem;
    bool FRunning = false;            // from the first step of Start until it returns
    bool FLookupHandled = false;      // the single-host run's lookup has been reported
    std::exception_ptr FLookupError;  // raised by the first echo, inside the completion

    results::SummaryStore FSummary;
    results::TSummaryWindow* FSummaryWindow = nullptr;
    vcl::TShortCut* FSummaryKey = nullptr;

    void BeginRun();
    void RecordRun(const results::EchoResult& echo);
    std::unique_ptr<run::RunStore> FRun;
    // The run's database as the echo book's archive, and a run cleared
    // while its log still shows (Start refused its fields): kept until the
    // log's lines are cleared too.
    std::unique_ptr<run::RunStore> FClearedRun;
    std::unique_ptr<TRunArchive> FArchive;
    run::EchoTexts FEchoTexts;     // the echo's texts for the run, when it keeps any
    std::int64_t FEchoSentUs = 0;  // when the waiting echo was sent
    vcl::TShortCut* FSaveRunKey = nullptr;
    vcl::TShortCut* FOpenRunKey = nullptr;
};

// The report list's six columns, with their captions and widths: the main
// window's and an opened run's list alike.
void AddReportColumns(vcl::TListView& list);

extern TKorvidForm* KorvidForm;
