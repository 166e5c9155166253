#include "frontend/RunWindow.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/icmp.h"
#include "frontend/Korvid1.h"
#include "frontend/RunTraceSource.h"
#include "platform/kernel/Kernel.h"
#include "platform/user/User.h"
#include "platform/vcl/OwnWindow.h"
#include "platform/vcl/ShortCut.h"
#include "results/run/RunFile.h"
#include "results/run/RunStore.h"
#include "results/window/SummaryComponent.h"

namespace {

// "2026-12-21 13:40:01" of microseconds since 1970-01-01 UTC, local time.
std::string LocalTime(std::int64_t us) {
    const time_t seconds = static_cast<time_t>(us / 1'000'000);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return std::to_string(us) + " \u00b5s";
    char text[32];
    const std::size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

// The checker's word that it is done, to the window's message window.
constexpr UINT kCheckDone = user::WM_USER + 1;
constexpr char kCheckWindowClass[] = "VantrelRunCheckWindow";

user::LRESULT CheckWindowProc(user::HWND window, UINT msg, user::WPARAM wParam, user::LPARAM lParam) {
    auto* owner = reinterpret_cast<TRunWindow*>(user::GetWindowLong(window, 0));
    if (msg == kCheckDone && owner) {
        owner->CheckDone();
        return 0;
    }
    return user::DefWindowProc(window, msg, wParam, lParam);
}

user::HWND CreateCheckWindow(TRunWindow* owner) {
    // Registered by the first run window of the process; never unregistered.
    static user::WNDCLASS windowClass = {
        0, &CheckWindowProc, 0, 4, nullptr, nullptr, nullptr, nullptr, nullptr, kCheckWindowClass,
    };
    windowClass.hInstance = kernel::HInstance;
    user::WNDCLASS scratch{};
    if (!user::GetClassInfo(kernel::HInstance, kCheckWindowClass, &scratch) &&
        user::RegisterClass(&windowClass) == 0)
        return 0;
    const user::HWND window =
        user::CreateWindowEx(user::WS_EX_TOOLWINDOW, kCheckWindowClass, "", user::WS_POPUP, 0, 0, 0, 0, 0,
                             nullptr, kernel::HInstance, nullptr);
    if (window != 0) user::SetWindowLong(window, 0, reinterpret_cast<LONG_PTR>(owner));
    return window;
}

}  // namespace

TRunWindow::TRunWindow(rtl::TComponent* owner) : vcl::TForm(owner) {
    using vcl::TAlign;
    SetCaption("Vantrel Run");
    SetClientWidth(560);
    SetClientHeight(360);
    SetFont(vcl::TFont{"MS Sans Serif", -11, false});
    SetIcon(":/vantrel/icon.svg");

    Panel1 = new vcl::TPanel(this);
    Panel1->SetParent(this);
    Panel1->SetBounds(0, 0, 560, 44);
    Panel1->SetAlign(TAlign::alTop);
    Panel1->SetBevelOuter(vcl::TBevelCut::bvRaised);
    Panel1->SetBevelInner(vcl::TBevelCut::bvNone);
    Panel1->SetAccessibleName("Run settings");

    SettingsLabel = new vcl::TLabel(this);
    SettingsLabel->SetParent(Panel1);
    SettingsLabel->SetWordWrap(true);
    SettingsLabel->SetBounds(8, 4, 440, 36);

    btnSummary = new vcl::TButton(this);
    btnSummary->SetParent(Panel1);
    btnSummary->SetBounds(464, 10, 88, 25);
    btnSummary->SetCaption("&Summary\u2026");
    btnSummary->OnClick = TNotifyEvent::Of<&TRunWindow::SummaryClick>(this);

    // The same columns as the main window's list, and the same log.
    ListView1 = new vcl::TListView(this);
    ListView1->SetParent(this);
    ListView1->SetBounds(0, 44, 560, 160);
    ListView1->SetAlign(TAlign::alTop);
    ListView1->SetViewStyle(vcl::TViewStyle::vsReport);
    ListView1->SetReadOnly(true);
    ListView1->SetRowSelect(true);
    AddReportColumns(*ListView1);
    ListView1->SetRowWriter(&FEchoes);
    ListView1->SetAccessibleName("Replies");

    DisplayMemo = new vcl::TMemo(this);
    DisplayMemo->SetParent(this);
    DisplayMemo->SetBounds(0, 204, 560, 156);
    DisplayMemo->SetAlign(TAlign::alClient);
    DisplayMemo->SetColor(vcl::clSilver);
    DisplayMemo->SetReadOnly(true);
    DisplayMemo->SetScrollBars(vcl::TScrollStyle::ssVertical);
    DisplayMemo->SetWordWrap(true);
    DisplayMemo->SetLineWriter(&FEchoes);
    DisplayMemo->SetAccessibleName("Log");

    ListView1->SetTabOrder(0);
    DisplayMemo->SetTabOrder(1);
    Panel1->SetTabOrder(2);
    SetActiveControl(ListView1);

    ListView1->AddMenuEntry("Summary\u2026", "Ctrl+I", TNotifyEvent::Of<&TRunWindow::SummaryClick>(this));
    FSummaryKey = new vcl::TShortCut(this, this, "Ctrl+I");
    FSummaryKey->OnExecute = TNotifyEvent::Of<&TRunWindow::SummaryClick>(this);

    OnClose = vcl::TCloseEvent::Of<&TRunWindow::FormClose>(this);
    OnResize = TNotifyEvent::Of<&TRunWindow::FormResize>(this);
}

// The controls outlive the records and the summary, members: they write no
// record's text from here on.
TRunWindow::~TRunWindow() {
    // A check still running stops at its next step; its word is dropped
    // with the message window.
    FCancelCheck = true;
    if (FChecker.joinable()) FChecker.join();
    if (FCheckWindow != 0) user::DestroyWindow(FCheckWindow);
    ListView1->SetRowWriter(nullptr);
    DisplayMemo->SetLineWriter(nullptr);
    delete FSummaryWindow;  // before the store it reads
    FSummaryWindow = nullptr;
}

// Hidden at once (Action stays caHide), freed with its run once control is
// back in the application's loop, which during a run is after it.
void TRunWindow::FormClose(rtl::TObject*, vcl::TCloseAction&) { Release(); }

void TRunWindow::FormResize(rtl::TObject*) {
    const int width = Panel1->Width();
    btnSummary->SetLeft(std::max(0, width - btnSummary->Width() - 8));
    SettingsLabel->SetWidth(std::max(1, btnSummary->Left() - 16));
}

results::EchoResult TRunWindow::EchoOf(const run::RunEcho& e, std::int32_t size) {
    // The file's values are within their limits (RunFile checked them):
    // the status and the reply's size in 16 bits, the pass up to 2^53,
    // which the main window's count of passes never passes 2^32 - 1 for.
    results::EchoResult echo;
    echo.address = e.address;
    echo.host = e.name;
    echo.size = size;
    echo.replied = true;
    echo.answered = e.status == 0;
    echo.status = e.status;
    if (!echo.answered) echo.error = TICMP::StatusText(static_cast<std::int32_t>(e.status));
    echo.roundTripMicros = static_cast<std::uint64_t>(std::max<std::int64_t>(0, e.rttUs));
    echo.dataSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(e.replySize, 65535));
    echo.ttl = e.ttl;
    echo.tos = e.tos;
    if (e.texts) {
        echo.addressText = e.texts->addressText;
        if (!echo.answered) echo.error = e.texts->error;
    }
    echo.pass = static_cast<std::uint32_t>(std::clamp<std::int64_t>(e.pass, 1, UINT32_MAX));
    // When it ended as the summary saw it (for a file of version 1 or 2,
    // its send and its round trip: RunFile gives that end).
    echo.atMs = e.timeUs / 1000 + e.endMs;
    return echo;
}

std::string TRunWindow::SettingsText(const run::RunSettings& s) {
    std::string text = "Start " + s.start;
    if (!s.end.empty()) text += ", end " + s.end;
    text += ", time out " + std::to_string(s.timeoutMs) + " ms, " + std::to_string(s.size) +
            " bytes, repeat count " + std::to_string(s.repeatCount) + ", " + std::to_string(s.echoesAtOnce) +
            (s.echoesAtOnce == 1 ? " echo" : " echoes") + " at once; from " + LocalTime(s.startedUs);
    text += s.endedUs ? " to " + LocalTime(*s.endedUs) : std::string(", saved under way");
    return text;
}

bool TRunWindow::TextsOf(const results::EchoResult& echo, std::string& addressText, std::string& error) {
    // The last status's text, which most echoes that fail share: no text
    // is made again for each.
    static thread_local std::uint32_t lastStatus = 0;
    static thread_local std::string lastText;
    addressText = echo.addressText;
    error.clear();
    bool own = echo.answered;
    if (!echo.answered) {
        if (lastText.empty() || lastStatus != echo.status) {
            lastStatus = echo.status;
            lastText = TICMP::StatusText(static_cast<std::int32_t>(echo.status));
        }
        own = echo.error == lastText;
        if (!own) error = echo.error;
    }
    return !addressText.empty() || !own;
}

void TRunWindow::Load(std::unique_ptr<run::RunFile> file, const std::string& name, const std::string& check) {
    SetCaption("Vantrel Run - " + name);
    FPath = file->Path();
    const run::RunSettings& settings = file->Settings();
    SettingsLabel->SetCaption(SettingsText(settings));
    // The rows and the lines are the file's records, read as they are shown.
    FFile = std::move(file);
    FArchive = std::make_unique<TFileArchive>(*FFile);
    FEchoes.SetArchive(FArchive.get());
    FEchoes.AddArchived(FFile->EchoCount());
    // The log's other lines go in where they came, each after as many
    // echoes as it says (RunFile checked that they are in order).
    auto items = ListView1->Items();
    const std::vector<run::LogLine>& lines = FFile->Lines();
    std::size_t line = 0;
    for (std::uint64_t record = 0; record < FFile->EchoCount(); ++record) {
        for (; line < lines.size() && lines[line].afterEcho <= record; ++line)
            DisplayMemo->Lines().Add(lines[line].text);
        items.AddRecord(static_cast<std::uint32_t>(record));
        DisplayMemo->AddRecord(static_cast<std::uint32_t>(record));
    }
    for (; line < lines.size(); ++line) DisplayMemo->Lines().Add(lines[line].text);
    if (check.empty()) return;
    FCheckWindow = CreateCheckWindow(this);
    if (FCheckWindow == 0) throw rtl::Exception("Cannot check the run: no window for its word");
    const std::int32_t size = settings.size;
    FChecker = std::thread([this, check, size] {
        try {
            const run::RunFile whole(check, run::RunFile::Checks::kWhole, &FCancelCheck);
            auto summary = std::make_unique<results::SummaryStore>();
            whole.Read(0, UINT64_MAX, [&](const run::RunEcho& e) { summary->Record(EchoOf(e, size)); });
            FCheckedSummary = std::move(summary);
        } catch (const std::exception& e) {
            FCheckFailure = e.what();
        }
        user::PostMessage(FCheckWindow, kCheckDone, 0, 0);
    });
}

void TRunWindow::CheckDone() {
    if (!FChecker.joinable()) return;
    FChecker.join();
    if (FCheckFailure.empty()) {
        // The summary, unless it was asked for (and worked out) meanwhile.
        if (!FSummed && FCheckedSummary) FSummary = std::move(FCheckedSummary);
        FSummed = true;
        FCheckedSummary.reset();
        return;
    }
    // The file failed: the window goes, and the error box says why, as for
    // a file refused before any window (after an echo's wait, when one runs).
    Close();
    vcl::HoldUntilWaitEnds(nullptr, [reason = FCheckFailure] { throw run::ERunFileError(reason); });
}

results::SummaryStore& TRunWindow::Summary() {
    if (!FSummed && FFile) {
        FSummed = true;
        const std::int32_t size = FFile->Settings().size;
        FFile->Read(0, UINT64_MAX, [&](const run::RunEcho& e) { FSummary->Record(EchoOf(e, size)); });
    }
    return *FSummary;
}

void TRunWindow::SummaryClick(rtl::TObject*) {
    if (!FSummaryWindow) {
        FSummaryWindow = new results::TSummaryWindow(this, Summary());
        FSummaryWindow->View().SetTraceSource(
            std::make_unique<RunTraceSource>([path = FPath] { return path; }, false));
    }
    FSummaryWindow->Show();
}

results::SummaryWindow* TRunWindow::SummaryWindow() const {
    return FSummaryWindow ? &FSummaryWindow->View() : nullptr;
}

// ---------------------------------------------------------------- archives

std::uint64_t TRunArchive::Written() const { return std::min(store_.Written(), limit_); }

void TRunArchive::Mapped(std::uint64_t record) {
    if (store_.Added() != record) limit_ = std::min({limit_, record, store_.Added()});
}

bool TRunArchive::Read(std::uint64_t first, std::size_t count, std::vector<results::EchoResult>& out) const {
    out.clear();
    if (first + count > Written() || !store_.ReadBack(first, count, read_)) return false;
    for (const run::RunEcho& e : read_) out.push_back(TRunWindow::EchoOf(e, size_));
    return true;
}

TFileArchive::TFileArchive(const run::RunFile& file) : file_(file) {}

std::uint64_t TFileArchive::Written() const { return file_.EchoCount(); }

bool TFileArchive::Read(std::uint64_t first, std::size_t count, std::vector<results::EchoResult>& out) const {
    out.clear();
    const std::int32_t size = file_.Settings().size;
    try {
        file_.Read(first, count, [&](const run::RunEcho& e) { out.push_back(TRunWindow::EchoOf(e, size)); });
    } catch (const run::ERunFileError&) {
        return false;
    }
    return out.size() == count;
}
