// The main window: the settings fields, the button bar, the report list and
// the log, the runs behind Start and Stop, and what every echo shows.
//
// A run executes on the GUI thread inside the Start handler, one echo at a
// time; between echoes the message loop runs once so Stop, resizing and
// About stay live. Runs never nest.
#pragma once

#include <cstdint>
#include <string>

#include "component/Ping.h"
#include "platform/stores/SummaryStore.h"
#include "platform/vcl/Vcl.h"

namespace vcl {
class TShortCut;
class TSummaryWindow;
}  // namespace vcl

// Cuts the first field off the front of `text`, up to the first "."; the dot
// is dropped. An empty text gives an empty field.
void SplitOctet(std::string& text, std::string& field);
// Converts a.b.c.d (four fields of at most three characters that StrToInt
// accepts, nothing left after the fourth but one trailing dot) to a signed
// address number, first field most significant. False for bad text; raises
// EIntOverflow when combining the fields leaves the signed 32-bit range.
bool DottedToNumber(const std::string& text, std::int32_t& number);
// The four bytes of `number`, most significant first, each 0..255.
std::string NumberToDotted(std::int32_t number);
// As DottedToNumber, the number thrown away.
bool IsDottedQuad(const std::string& text);

class TKorvidForm : public vcl::TForm {
public:
    explicit TKorvidForm(rtl::TComponent* owner);
    ~TKorvidForm() override;

    // Controls and the component, in their declared order.
    TPing* Ping1;
    vcl::TLabel* Label1;
    vcl::TMemo* DisplayMemo;
    vcl::TPanel* Panel1;
    vcl::TEdit* edtFrom;
    vcl::TLabel* Label2;
    vcl::TEdit* edtTo;
    vcl::TLabel* Label4;
    vcl::TEdit* edtTimeout;
    vcl::TEdit* edtSize;
    vcl::TLabel* Label5;
    vcl::TEdit* edtTimes;
    vcl::TLabel* Label6;
    vcl::TCheckBox* chkEnd;
    vcl::TPanel* Panel2;
    vcl::TSpeedButton* btnStart;
    vcl::TSpeedButton* btnStop;
    vcl::TSpeedButton* SpeedButton1;
    vcl::TSpeedButton* AboutButton;
    vcl::TListView* ListView1;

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
    stores::SummaryStore& Summary() { return FSummary; }
    vcl::TSummaryWindow* SummaryWindow() const { return FSummaryWindow; }  // null until first opened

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
    bool FStopRequested = false;
    std::string FTargetHost;
    std::string FEchoLine;
    bool FRunning = false;        // from the first step of Start until it returns
    bool FLookupHandled = false;  // the single-host run's lookup has been reported
    stores::SummaryStore FSummary;
    vcl::TSummaryWindow* FSummaryWindow = nullptr;
    vcl::TShortCut* FSummaryKey = nullptr;
};

extern TKorvidForm* KorvidForm;
