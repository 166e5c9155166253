#include "frontend/Korvid1.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/PelkoAbot.h"
#include "frontend/RangeWalk.h"
#include "frontend/RunTraceSource.h"
#include "frontend/RunWindow.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Export.h"
#include "platform/vcl/ShortCut.h"
#include "platform/vcl/TaskBar.h"
#include "platform/vcl/WaitGate.h"
#include "results/Dotted.h"
#include "results/run/RunCache.h"
#include "results/run/RunFile.h"
#include "results/run/RunStore.h"
#include "results/window/SummaryComponent.h"

TKorvidForm* KorvidForm = nullptr;

namespace {

constexpr char kEnter = 13;

// Microseconds since 1970-01-01 UTC, as the run's database keeps times.
std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Clears a flag when the scope it guards is left, by any path.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

template <std::size_t N>
std::int32_t IndexOf(const std::int32_t (&values)[N], std::int32_t value) {
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] == value) return static_cast<std::int32_t>(i);
    return -1;
}

template <std::size_t N>
bool Pick(const std::int32_t (&values)[N], std::int32_t index, std::int32_t& into) {
    if (index < 0 || static_cast<std::size_t>(index) >= N) return false;
    into = values[index];
    return true;
}

}  // namespace

// --- The window --------------------------------------------------------------

TKorvidForm::TKorvidForm(rtl::TComponent* owner) : vcl::TForm(owner) { LoadFormDescription(); }

// The component goes first, while the controls are whole: destroying it with
// a lookup pending (Exit during a single-host lookup) fires
// Ping1DnsLookupDone, which writes to the log.
TKorvidForm::~TKorvidForm() {
    delete Ping1;
    Ping1 = nullptr;
    // The controls outlive the echoes' records, a member: they write no
    // record's text from here on.
    ListView1->SetRowWriter(nullptr);
    DisplayMemo->SetLineWriter(nullptr);
    delete FSummaryWindow;  // before the store it reads, a member
    FSummaryWindow = nullptr;
}

// The stored form: every control with its parent, place, size, text and
// handler. Controls are created parents first; the three top-aligned ones in
// the order they stack from the top.
void TKorvidForm::LoadFormDescription() {
    using vcl::TAlign;
    SetName("KorvidForm");
    SetCaption("Vantrel Version 1.0");
    SetClientWidth(560);
    SetClientHeight(328);
    SetPosition(vcl::TPosition::poScreenCenter);
    SetFont(vcl::TFont{"MS Sans Serif", -11, false});
    SetIcon(":/vantrel/icon.svg");

    Ping1 = new TPing(this);
    Ping1->SetName("Ping1");

    Panel2 = new vcl::TPanel(this);
    Panel2->SetName("Panel2");
    Panel2->SetParent(this);
    Panel2->SetBounds(0, 0, 560, 46);
    Panel2->SetAlign(TAlign::alTop);
    Panel2->SetBevelOuter(vcl::TBevelCut::bvRaised);
    Panel2->SetBevelInner(vcl::TBevelCut::bvNone);

    Panel1 = new vcl::TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetBounds(0, 46, 560, 49);
    Panel1->SetAlign(TAlign::alTop);
    Panel1->SetBevelOuter(vcl::TBevelCut::bvRaised);
    Panel1->SetBevelInner(vcl::TBevelCut::bvLowered);

    ListView1 = new vcl::TListView(this);
    ListView1->SetName("ListView1");
    ListView1->SetParent(this);
    ListView1->SetBounds(0, 95, 560, 122);
    ListView1->SetAlign(TAlign::alTop);
    ListView1->SetViewStyle(vcl::TViewStyle::vsReport);
    ListView1->SetReadOnly(true);
    ListView1->SetRowSelect(true);
    AddReportColumns(*ListView1);
    ListView1->SetRowWriter(&FEchoes);

    DisplayMemo = new vcl::TMemo(this);
    DisplayMemo->SetName("DisplayMemo");
    DisplayMemo->SetParent(this);
    DisplayMemo->SetBounds(0, 217, 560, 111);
    DisplayMemo->SetAlign(TAlign::alClient);
    DisplayMemo->SetColor(vcl::clSilver);
    DisplayMemo->SetReadOnly(true);
    DisplayMemo->SetScrollBars(vcl::TScrollStyle::ssVertical);
    DisplayMemo->SetWordWrap(true);
    DisplayMemo->SetLineWriter(&FEchoes);

    // The form's own tab order, once all four of its windowed controls exist:
    // an order set earlier is clamped to the controls there are so far.
    DisplayMemo->SetTabOrder(0);
    Panel1->SetTabOrder(1);
    Panel2->SetTabOrder(2);
    ListView1->SetTabOrder(3);

    // Lies under the button bar, which covers it.
    Label1 = new vcl::TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(this);
    Label1->SetBounds(520, 16, 22, 13);
    Label1->SetCaption("Host");

    const auto label = [this](vcl::TLabel*& l, const char* name, int left, int width, const char* caption) {
        l = new vcl::TLabel(this);
        l->SetName(name);
        l->SetParent(Panel1);
        l->SetBounds(left, 8, width, 13);
        l->SetCaption(caption);
    };
    label(Label2, "Label2", 9, 137, "Start IP Address/ Host Name");
    label(Label4, "Label4", 289, 63, "Time out (ms)");
    label(Label5, "Label5", 379, 70, "Bytes To Send");
    label(Label6, "Label6", 471, 66, "Repeat Count");

    const auto edit = [this](vcl::TEdit*& e, const char* name, int left, int width, const char* text,
                             int tabOrder) {
        e = new vcl::TEdit(this);
        e->SetName(name);
        e->SetParent(Panel1);
        e->SetBounds(left, 24, width, 21);
        e->SetText(text);
        e->SetTabOrder(tabOrder);
    };
    edit(edtFrom, "edtFrom", 9, 139, "192.168.1.1", 0);
    edit(edtTo, "edtTo", 156, 125, "", 1);
    edtTo->SetEnabled(false);
    edit(edtTimeout, "edtTimeout", 290, 80, "4000", 2);
    edit(edtSize, "edtSize", 380, 80, "64", 3);
    edit(edtTimes, "edtTimes", 471, 80, "1", 4);

    chkEnd = new vcl::TCheckBox(this);
    chkEnd->SetName("chkEnd");
    chkEnd->SetParent(Panel1);
    chkEnd->SetBounds(156, 5, 120, 17);
    chkEnd->SetCaption("Till End IP Address");
    chkEnd->SetTabOrder(5);

    const auto button = [this](vcl::TSpeedButton*& b, const char* name, int left, const char* caption,
                               const char* glyph) {
        b = new vcl::TSpeedButton(this);
        b->SetName(name);
        b->SetParent(Panel2);
        b->SetBounds(left, 1, 44, 44);
        b->SetCaption(caption);
        b->SetFlat(true);
        b->SetLayout(vcl::TButtonLayout::blGlyphTop);
        b->SetGlyph(glyph, 2);
    };
    button(btnStart, "btnStart", 1, "Star&t", ":/vantrel/start.svg");
    button(btnStop, "btnStop", 46, "Sto&p", ":/vantrel/stop.svg");
    button(AboutButton, "AboutButton", 468, "&About", ":/vantrel/about.svg");
    button(SpeedButton1, "SpeedButton1", 513, "E&xit", ":/vantrel/exit.svg");

    SetActiveControl(edtFrom);

    // Names for assistive technology: each edit is named by the label above
    // it, the end field by the check box that enables it, and the controls
    // without a caption by what they hold.
    Label2->SetFocusControl(edtFrom);
    Label4->SetFocusControl(edtTimeout);
    Label5->SetFocusControl(edtSize);
    Label6->SetFocusControl(edtTimes);
    edtTo->SetAccessibleName(chkEnd->Caption());
    Panel1->SetAccessibleName("Addresses and settings");
    Panel2->SetAccessibleName("Buttons");
    ListView1->SetAccessibleName("Replies");
    DisplayMemo->SetAccessibleName("Log");

    // The stored component settings, then every handler.
    Ping1->SetSize(56);
    Ping1->SetTimeout(4000);
    Ping1->SetOnDisplay(TICMPDisplay::Of<&TKorvidForm::Ping1Display>(this));
    Ping1->SetOnEchoRequest(TNotifyEvent::Of<&TKorvidForm::Ping1EchoRequest>(this));
    Ping1->SetOnEchoReply(TICMPReply::Of<&TKorvidForm::Ping1EchoReply>(this));
    Ping1->SetOnDnsLookupDone(TDnsLookupDone::Of<&TKorvidForm::Ping1DnsLookupDone>(this));

    edtFrom->OnChange = TNotifyEvent::Of<&TKorvidForm::edtFromChange>(this);
    edtFrom->OnKeyPress = vcl::TKeyPressEvent::Of<&TKorvidForm::edtFromKeyPress>(this);
    edtTo->OnKeyPress = vcl::TKeyPressEvent::Of<&TKorvidForm::edtToKeyPress>(this);
    chkEnd->OnClick = TNotifyEvent::Of<&TKorvidForm::chkEndClick>(this);
    btnStart->OnClick = TNotifyEvent::Of<&TKorvidForm::btnStartClick>(this);
    btnStop->OnClick = TNotifyEvent::Of<&TKorvidForm::btnStopClick>(this);
    AboutButton->OnClick = TNotifyEvent::Of<&TKorvidForm::AboutButtonClick>(this);
    SpeedButton1->OnClick = TNotifyEvent::Of<&TKorvidForm::SpeedButton1Click>(this);
    OnActivate = TNotifyEvent::Of<&TKorvidForm::FormActivate>(this);
    OnResize = TNotifyEvent::Of<&TKorvidForm::FormResize>(this);
    OnClose = vcl::TCloseEvent::Of<&TKorvidForm::FormClose>(this);

    // The run's summary, in a window of its own.
    ListView1->AddMenuEntry("Summary\u2026", "Ctrl+I", TNotifyEvent::Of<&TKorvidForm::SummaryClick>(this));
    FSummaryKey = new vcl::TShortCut(this, this, "Ctrl+I");
    FSummaryKey->OnExecute = TNotifyEvent::Of<&TKorvidForm::SummaryClick>(this);
    // The run's database, saved to a file.
    ListView1->AddMenuEntry("Save Run\u2026", "Ctrl+S", TNotifyEvent::Of<&TKorvidForm::SaveRunClick>(this));
    FSaveRunKey = new vcl::TShortCut(this, this, "Ctrl+S");
    FSaveRunKey->OnExecute = TNotifyEvent::Of<&TKorvidForm::SaveRunClick>(this);
    // A saved run, opened in a window of its own.
    ListView1->AddMenuEntry("Open Run\u2026", "Ctrl+O", TNotifyEvent::Of<&TKorvidForm::OpenRunClick>(this));
    FOpenRunKey = new vcl::TShortCut(this, this, "Ctrl+O");
    FOpenRunKey->OnExecute = TNotifyEvent::Of<&TKorvidForm::OpenRunClick>(this);

    // How a run paces its echoes; fixed while a run is under way.
    const auto notRunning = [this] { return !FRunning; };
    ListView1->AddMenuChoice(
        "Echoes at once", {"1", "4", "16", "64", "256"},
        [this] { return IndexOf(kEchoesAtOnceValues, FEchoesAtOnce); }, notRunning,
        vcl::TChoiceEvent::Of<&TKorvidForm::EchoesAtOnceChoose>(this));
    ListView1->AddMenuChoice(
        "Interval", {"none", "10 ms", "100 ms", "1 s"},
        [this] { return IndexOf(kIntervalValues, FIntervalMs); }, notRunning,
        vcl::TChoiceEvent::Of<&TKorvidForm::IntervalChoose>(this));

    // Stop, Exit and the close box do not wait for an echo's time-out: they
    // end its wait at once, and are handled right after it.
    vcl::SetEndsWait(btnStop);
    vcl::SetEndsWait(SpeedButton1);
    vcl::SetEndsWait(this);
}

// --- Window handlers ---------------------------------------------------------

void TKorvidForm::SpeedButton1Click(rtl::TObject*) {
    Close();
    Release();
}

void TKorvidForm::AboutButtonClick(rtl::TObject*) { AboutBox->ShowModal(); }

void TKorvidForm::FormResize(rtl::TObject*) {
    if (Height() < 271) SetHeight(271);
    if (Width() < 567) SetWidth(567);
    SpeedButton1->SetLeft(Panel2->Width() - 46);
    AboutButton->SetLeft(Panel2->Width() - 91);
}

void TKorvidForm::FormActivate(rtl::TObject*) {}

void TKorvidForm::FormClose(rtl::TObject*, vcl::TCloseAction&) {
    if (!FRunning) return;
    // Ends the run as Stop does, the pending lookup included. A refused
    // cancel means the answer is already queued; it finds no run to serve
    // (see Ping1DnsLookupDone), and the window closes either way.
    try {
        Ping1->CancelDnsLookup();
    } catch (const rtl::Exception&) {
    }
    FStopRequested = true;
}

// --- Start, Stop and the address fields --------------------------------------

void TKorvidForm::SetIdleButtons() {
    btnStart->SetEnabled(true);
    btnStop->SetEnabled(false);
}

void TKorvidForm::btnStartClick(rtl::TObject*) {
    if (FRunning) return;  // runs never nest, also while stopping
    FlagScope running(FRunning);

    ListView1->Items().Clear();
    FSummary.Clear();
    // The last run's file goes with it, once the log no longer reads it.
    FClearedRun = std::move(FRun);
    try {
        FRepeatLeft = rtl::StrToInt(edtTimes->Text());
        Ping1->SetSize(rtl::StrToInt(edtSize->Text()));
        if (Ping1->Size() > 32768) {
            Ping1->SetSize(32768);
            edtSize->SetText("32768");
            edtSize->Refresh();
        }
        Ping1->SetTimeout(rtl::StrToInt(edtTimeout->Text()));
    } catch (const rtl::EConvertError&) {
        vcl::ShowMessage("Size / Timeout must be  a Number!");
        return;
    }
    DisplayMemo->Clear();
    Ping1->SetInterval(FIntervalMs);
    FEchoes.Clear();  // no row or line of the list and the log refers to a record now
    FArchive.reset();
    FClearedRun.reset();
    btnStart->SetEnabled(false);
    btnStop->SetEnabled(true);
    BeginRun();  // an error here halts the run before its first echo

    const std::int32_t step = FRepeatLeft > 0 ? 1 : 0;
    if (chkEnd->Checked())
        RangeRun(step);
    else
        SingleHostRun(step);
    if (FRun) FRun->Finish(NowUs());
    SetIdleButtons();
}

void TKorvidForm::RangeRun(std::int32_t step) {
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (!DottedToNumber(edtFrom->Text(), start) || !DottedToNumber(edtTo->Text(), end)) {
        vcl::ShowMessage("IP Address Range Must be in Dotted Decimal Always!");
        SetIdleButtons();
        return;
    }
    FStopRequested = false;
    const TRangeWalk walk{start, end, step};
    // Progress: the summary's totals line and the task bar, a pass at a
    // time; unknown for a range that runs past its end until Stop.
    const std::int64_t passSize = std::int64_t{end} - start + 1;
    FSummary.SetPassSize(passSize > 0 ? static_cast<std::uint64_t>(passSize) : 0,
                         FRepeatLeft == 0 ? 1 : FRepeatLeft);
    // However the run ends (its last pass, Stop, an error), the task bar
    // lets go of it and the summary gives no time left.
    struct ProgressScope {
        results::SummaryStore& summary;
        ~ProgressScope() {
            vcl::ClearTaskBarProgress();
            summary.EndRun();
        }
    } progressScope{FSummary};
    // More than one echo at once: the next addresses go out ahead, and each
    // Ping below reports the echo already sent to its address.
    std::optional<TLookAhead> ahead;
    if (FEchoesAtOnce > 1 && Ping1->CanSendAhead()) ahead.emplace(*Ping1, walk, FEchoesAtOnce, FRepeatLeft);
    FRangeRun = true;
    FPass = 0;
    do {
        ++FPass;
        std::int32_t current = start;
        for (;;) {
            FTargetHost = NumberToDotted(current);
            FTargetNumber = static_cast<std::uint32_t>(current);
            FTargetNumbered = true;
            Ping1->SetAddress(FTargetHost);
            if (ahead) ahead->Fill();
            Ping1->Ping();  // continues in component/Ping.cpp TPing::Ping
            if (ahead) ahead->Pinged();
            if (passSize > 0)
                vcl::SetTaskBarProgress(static_cast<double>(std::int64_t{current} - start + 1) /
                                        static_cast<double>(passSize));
            current = walk.Next(current);
            vcl::Application->ProcessMessages();
            if (walk.PassEnds(current) || FStopRequested) break;
        }
        FRepeatLeft = walk.AfterPass(FRepeatLeft);
    } while (FRepeatLeft != 0 && !FStopRequested);
    FTargetNumbered = false;
    if (!ahead || !FStopRequested) return;
    // Stopped: nothing more is sent, and each echo already out is reported
    // in order with what it has.
    Ping1->StopAhead();
    std::string next;
    while (Ping1->EchoesAhead() > 0 && ahead->TakeNext(next)) {
        FTargetHost = next;
        FTargetNumbered = false;
        Ping1->SetAddress(FTargetHost);
        Ping1->Ping();
    }
}

void TKorvidForm::SingleHostRun(std::int32_t step) {
    FTargetHost = edtFrom->Text();
    FTargetNumbered = false;
    FStopRequested = false;
    FRangeRun = false;
    FPass = 0;
    FRepeatLeft = rtl::CheckedSub(FRepeatLeft, 1);  // the first echo comes from the lookup
    Ping1->SetAddress("");
    FLookupHandled = false;
    FLookupError = nullptr;
    Ping1->DnsLookup(FTargetHost);  // continues in component/Ping.cpp TPing::DnsLookup
    // Waits for the next event or posted message rather than spinning: the
    // lookup's completion is a posted message, Stop a user event.
    while (!FLookupHandled && !FStopRequested) vcl::Application->HandleMessage();
    // An error of the first echo ends the run here, with the buttons as they
    // are, whichever way the completion came.
    if (FLookupError) std::rethrow_exception(std::exchange(FLookupError, nullptr));
    if (Ping1->Address().empty()) return;
    while (FRepeatLeft != 0 && !FStopRequested) {
        Ping1->Ping();  // continues in component/Ping.cpp TPing::Ping
        vcl::Application->ProcessMessages();
        FRepeatLeft = rtl::CheckedSub(FRepeatLeft, step);
    }
}

void TKorvidForm::EchoesAtOnceChoose(rtl::TObject*, std::int32_t Index) {
    if (!FRunning) Pick(kEchoesAtOnceValues, Index, FEchoesAtOnce);
}

void TKorvidForm::IntervalChoose(rtl::TObject*, std::int32_t Index) {
    if (!FRunning) Pick(kIntervalValues, Index, FIntervalMs);
}

void TKorvidForm::btnStopClick(rtl::TObject*) {
    Ping1->CancelDnsLookup();
    btnStop->SetEnabled(false);
    btnStart->SetEnabled(true);
    FStopRequested = true;
}

void TKorvidForm::chkEndClick(rtl::TObject*) {
    if (chkEnd->Checked()) {
        if (IsDottedQuad(edtFrom->Text())) {
            edtTo->SetText(edtFrom->Text());
            edtTo->SetEnabled(true);
            return;
        }
        chkEnd->SetChecked(false);  // runs this handler again, unticked
    }
    edtTo->SetText("");
    edtTo->SetEnabled(false);
}

void TKorvidForm::edtFromChange(rtl::TObject*) {
    chkEnd->SetChecked(false);
    edtTo->SetText("");
}

void TKorvidForm::edtFromKeyPress(rtl::TObject* Sender, char& Key) {
    if (Key == kEnter) btnStartClick(Sender);
}

void TKorvidForm::edtToKeyPress(rtl::TObject* Sender, char& Key) {
    if (Key == kEnter) btnStartClick(Sender);
}

void AddReportColumns(vcl::TListView& list) {
    list.AddColumn("IP Address", 120);
    list.AddColumn("Round Trip Time(mSec)", 130);
    list.AddColumn("Time To Live", 80);
    list.AddColumn("Type", 60);
    list.AddColumn("Status", 80);
    list.AddColumn("Reply Data Size", 100);
}

// --- What each echo shows ----------------------------------------------------

void TKorvidForm::Ping1EchoRequest(rtl::TObject*) {
    // The echo is kept as one record, which the list's row and the log's
    // entry both show; their texts are written when read (results/EchoText.h).
    results::EchoResult echo;
    const std::string address = Ping1->Address();
    const bool target = FTargetHost == address;
    // The range loop's address is its number already.
    if (target && FTargetNumbered)
        echo.address = FTargetNumber;
    else if (!results::ParseDotted(address, echo.address))
        echo.addressText = address;
    if (!target) echo.host = FTargetHost;
    echo.size = Ping1->Size();
    echo.pass = FRangeRun ? FPass : ++FPass;  // a single-host run's every echo is a pass
    FEchoSentUs = NowUs();
    FEcho = std::move(echo);
    FEchoRecord = FEchoes.Add(FEcho);
    // continues in platform/vcl/ListView.cpp TListItems::AddRecord
    FEchoItem = ListView1->Items().AddRecord(FEchoRecord);
    DisplayMemo->AddRecord(FEchoRecord);  // continues in platform/vcl/Memo.cpp TMemo::AddRecord
}

// The one place the reply becomes the echo's result: the list's row, the
// log's entry and the run's summary are all fed from it.
void TKorvidForm::Ping1EchoReply(rtl::TObject*, std::int32_t Error) {
    const TIcmpEchoReply reply = Ping1->Reply();
    results::EchoResult& echo = FEcho;
    echo.replied = true;
    echo.answered = Error != 0;
    // The status the error's text names (the record holds one only when an
    // ICMP error came); a code no echo can have is a general failure.
    if (echo.answered) {
        echo.status = icmpapi::IP_SUCCESS;
    } else {
        const std::int32_t status = Ping1->LastError();
        echo.status =
            status > 0 && status <= 65535 ? static_cast<std::uint32_t>(status) : icmpapi::IP_GENERAL_FAILURE;
    }
    // The round trip from the kernel's times, to the microsecond, where it
    // is the record's milliseconds to the finer figure; a round trip past
    // what 32 bits of microseconds hold (71 minutes) keeps the record's.
    const std::uint64_t micros = Ping1->RoundTripMicros();
    echo.roundTripMicros = echo.answered && micros / 1000 == reply.RoundTripTime
                               ? micros
                               : std::uint64_t{reply.RoundTripTime} * 1000u;
    echo.ttl = reply.Options.Ttl;
    echo.tos = reply.Options.Tos;
    echo.dataSize = reply.DataSize;
    if (!echo.answered) echo.error = Ping1->ErrorString();
    echo.atMs = FSummary.Now();
    // The log's entry is the record's: its request line becomes the
    // reply's four in place (they come at the end after a Clear, or a line
    // added, meanwhile).
    DisplayMemo->ChangeRecord(FEchoRecord, [this, &echo] { FEchoes.Set(FEchoRecord, echo); });
    FEchoItem.RecordChanged(FEchoRecord);
    FSummary.Record(echo);  // the run's summary, from the same numbers
    RecordRun(echo);        // the run's database
}

// The run's database keeps the log's lines that are not an echo's too, in
// their place among the echoes, for Open Run to show them where they were.
void TKorvidForm::Ping1Display(rtl::TObject*, const std::string& Msg) {
    DisplayMemo->Lines().Add(Msg);
    if (FRun) FRun->AddLine(Msg);
}

void TKorvidForm::Ping1DnsLookupDone(rtl::TObject*, std::uint16_t Error) {
    // Whatever happens below, the waiting run learns the lookup is done.
    struct Handled {
        bool& flag;
        ~Handled() { flag = true; }
    } handled{FLookupHandled};
    if (!FRunning) return;  // an answer that outlived its run
    if (Error != 0) {
        const std::string line = "Unknown Host '" + FTargetHost + "'";
        DisplayMemo->Lines().Add(line);
        if (FRun) FRun->AddLine(line);
        return;
    }
    Ping1->SetAddress(Ping1->DnsResult());
    // For a name this handler runs from the message loop, whose dispatch
    // would show an error and carry on; the run raises it instead (see
    // SingleHostRun), so it ends the run as an error of any later echo does.
    try {
        Ping1->Ping();  // continues in component/Ping.cpp TPing::Ping (the echo route, docs/flows.md)
    } catch (...) {
        FLookupError = std::current_exception();
    }
}

// --- The run's summary -------------------------------------------------------

void TKorvidForm::SummaryClick(rtl::TObject*) {
    if (!FSummaryWindow) {
        FSummaryWindow = new results::TSummaryWindow(this, FSummary);
        // The whole run's trace reads the current run's file, whichever
        // run that is when an address is chosen.
        FSummaryWindow->View().SetTraceSource(
            std::make_unique<RunTraceSource>([this] { return FRun ? FRun->Path() : std::string(); }, true));
    }
    FSummaryWindow->Show();
}

results::SummaryWindow* TKorvidForm::SummaryWindow() const {
    return FSummaryWindow ? &FSummaryWindow->View() : nullptr;
}

// --- The run's database ------------------------------------------------------

// A new run file in the run cache, holding the run's settings. A cache that
// cannot be had or written raises ERunError, which halts the run.
void TKorvidForm::BeginRun() {
    run::RunSettings settings;
    settings.start = edtFrom->Text();
    settings.end = chkEnd->Checked() ? edtTo->Text() : std::string();
    settings.timeoutMs = static_cast<std::int32_t>(Ping1->Timeout());
    settings.size = static_cast<std::int32_t>(Ping1->Size());
    settings.repeatCount = FRepeatLeft;  // as read, before the run counts it down
    settings.echoesAtOnce = chkEnd->Checked() ? FEchoesAtOnce : 1;
    settings.startedUs = NowUs();
    FRun = std::make_unique<run::RunStore>(run::RunCacheFolder(), settings);
    // Records the run has taken for good leave memory; the list and the log
    // read them back from its file.
    FArchive = std::make_unique<TRunArchive>(*FRun, settings.size);
    FEchoes.SetArchive(FArchive.get());
}

// The echo's result as the run's database keeps it. A write that failed
// raises ERunError here with the system's reason: the run halts as on any
// error of an echo, and every echo shown stays in the list, the log and the
// file.
void TKorvidForm::RecordRun(const results::EchoResult& echo) {
    if (!FRun) return;
    run::EchoNumbers row;
    row.timeUs = FEchoSentUs;
    row.address = echo.address;
    if (!echo.addressText.empty()) {
        // Not a dotted quad as written: the address the engine sent to,
        // whose bytes network byte order holds in the order written.
        const std::uint32_t sent = Ping1->IPAddress();
        unsigned char bytes[4];
        std::memcpy(bytes, &sent, sizeof bytes);
        row.address = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                      std::uint32_t{bytes[2]} << 8 | bytes[3];
    }
    row.status = echo.status;
    row.rttUs = static_cast<std::int64_t>(echo.roundTripMicros);
    row.ttl = echo.ttl;
    row.tos = echo.tos;
    row.replySize = echo.dataSize;
    row.pass = echo.pass;
    // When the summary took the echo as ended, from its send's millisecond;
    // a clock set back meanwhile leaves it at the send.
    const std::int64_t endMs = echo.atMs - FEchoSentUs / 1000;
    row.endMs = endMs < 0 ? 0 : endMs > run::limits::kEnd ? run::limits::kEnd : endMs;
    // The name (empty when pinged by its address) goes by reference: the
    // store keeps each name once, not once an echo. The few echoes whose
    // texts the numbers do not tell keep those too.
    if (FArchive) FArchive->Mapped(FEchoRecord);
    if (TRunWindow::TextsOf(echo, FEchoTexts.addressText, FEchoTexts.error))
        FRun->Add(row, echo.host, &FEchoTexts);
    else
        FRun->Add(row, echo.host);
}

void TKorvidForm::SaveRunClick(rtl::TObject*) {
    if (!FRun) {
        vcl::ShowMessage("There is no run to save yet.");
        return;
    }
    const std::string path = vcl::AskSaveFileName(this, "Save Run", "Vantrel runs (*.vantrel);;All files (*)",
                                                  "vantrel-run.vantrel");
    if (!path.empty()) FRun->SaveTo(path);
}

void TKorvidForm::OpenRunClick(rtl::TObject*) {
    const std::string path =
        vcl::AskOpenFileName(this, "Open Run", "Vantrel runs (*.vantrel);;All files (*)");
    if (!path.empty()) OpenRun(path);
}

// A file that fails a first check raises run::ERunFileError with the reason,
// which the standard handler shows, before any window is made; one that
// fails the checks of the whole file, made while its window shows it, closes
// the window with the same box (frontend/RunWindow.h).
void TKorvidForm::OpenRun(const std::string& path) {
    // What reads the whole file is checked apart while the window shows it.
    auto file = std::make_unique<run::RunFile>(path, run::RunFile::Checks::kFirst);
    auto* window = new TRunWindow(this);
    try {
        window->Load(std::move(file), std::filesystem::path(path).filename().string(), path);
    } catch (...) {
        delete window;
        throw;
    }
    window->ShowBeside(*this);
}

std::vector<TRunWindow*> TKorvidForm::RunWindows() const {
    std::vector<TRunWindow*> windows;
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* w = dynamic_cast<TRunWindow*>(Components(i)); w && w->Visible()) windows.push_back(w);
    return windows;
}
