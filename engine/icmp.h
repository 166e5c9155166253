// The echo engine: sends one ICMP echo at a time to one IPv4 target through
// the ICMP library, keeps the last reply record and the last status code, and
// turns status codes into English.
//
// It resolves a target name synchronously (the caller's thread blocks), is
// used from one thread only, and does no asynchronous work of its own: where
// the ICMP library keeps echoes in flight, it can hand the library echoes to
// send ahead of their Ping (SendAhead), and each Ping still reports one echo,
// its events fired inside the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/IcmpHandles.h"
#include "platform/icmp/IcmpAhead.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

using icmpapi::TIcmpEchoReply;
using icmpapi::TIPOptionInformation;

// Raised when the engine cannot be constructed; carries one of four fixed
// messages. This one means no ICMP socket could be had.
inline constexpr char kNoPingHandleMessage[] =
    "Unable to get ping handle from DLL Function IcmpCreateFile in icmp.dll";

class TICMPException : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// The engine's error when IcmpCreateFile gives no handle: the one start-up
// failure that a fix on the machine cures, so callers catch it by its type
// (its message is kNoPingHandleMessage).
class ENoPingHandle : public TICMPException {
public:
    ENoPingHandle() : TICMPException(kNoPingHandleMessage) {}
};

using TICMPDisplay = rtl::TMethod<void(rtl::TObject* Sender, const std::string& Msg)>;
// Error carries the number of replies the send returned (0: none).
using TICMPReply = rtl::TMethod<void(rtl::TObject* Sender, std::int32_t Error)>;
using rtl::TNotifyEvent;

class TICMP : public rtl::TObject {
public:
    // Starts the sockets layer, loads "icmp.dll" and opens an ICMP handle;
    // raises TICMPException on failure, and what was taken by then is given
    // back by its owner (the sockets session always).
    TICMP();
    ~TICMP() override;

    // Sets the target text: an address or a host name (resolved here,
    // blocking). A text equal to the current one does nothing at all.
    void SetAddress(const std::string& text);
    const std::string& Address() const { return FAddress; }

    // Sends one echo to the target; the number of replies (0 or 1). When an
    // echo to the target with the same size and time-out was handed ahead
    // (SendAhead), reports that echo instead of sending another. With an
    // interval or echoes ahead, the echo waits for its turn to leave before
    // OnEchoRequest; when Stop ends that wait it is not sent and Ping fires
    // no event (0, LastError a time-out).
    std::int32_t Ping();

    // Echoes ahead: where the ICMP library can keep echoes in flight, hands
    // it an echo to `text` (a dotted address) with the current size and
    // time-out, sent at once or as its pacing allows, for a later Ping of
    // that address to report. Fires no event and changes neither the target
    // nor the last reply. Does nothing, and says false, for a text that is
    // no address, a size Ping would refuse, or a library that cannot.
    bool SendAhead(const std::string& text);
    // How many echoes handed ahead no Ping has reported yet.
    std::int32_t EchoesAhead() const;
    // Ends the echoes ahead: those not sent are dropped, those sent end now
    // with what they have, for their Pings to report. How many are left.
    std::int32_t StopAhead();
    // Drops every echo ahead.
    void DiscardAhead();
    // The least time between the starts of two echoes, in ms (0: none).
    void SetInterval(std::int32_t ms);
    bool CanSendAhead() const { return FIcmpSendEchoAhead != nullptr; }

    TIcmpEchoReply Reply() const { return FReply; }
    // The last echo's round trip in microseconds, as the library measured
    // it; Reply().RoundTripTime is this divided by 1000. A library without
    // the finer figure gives the record's milliseconds times 1000.
    std::uint32_t RoundTripMicros() const { return FRoundTripMicros; }
    std::string ErrorString() const;
    // The text for any status code, as ErrorString gives it.
    static std::string StatusText(std::int32_t code);

    // The echo's data size (checked by Ping: 0 .. 65535), its time-out in
    // ms, and the events Ping fires.
    std::int32_t Size() const { return FSize; }
    void SetSize(std::int32_t size) { FSize = size; }
    std::int32_t Timeout() const { return FTimeout; }
    void SetTimeout(std::int32_t timeout) { FTimeout = timeout; }
    TICMPDisplay OnDisplay() const { return FOnDisplay; }
    void SetOnDisplay(TICMPDisplay handler) { FOnDisplay = handler; }
    TNotifyEvent OnEchoRequest() const { return FOnEchoRequest; }
    void SetOnEchoRequest(TNotifyEvent handler) { FOnEchoRequest = handler; }
    TICMPReply OnEchoReply() const { return FOnEchoReply; }
    void SetOnEchoReply(TICMPReply handler) { FOnEchoReply = handler; }

    // For inspection by tests.
    std::uint32_t IPAddress() const { return FIPAddress; }
    std::int32_t LastError() const { return FLastError; }
    HANDLE IcmpHandle() const { return FIcmpHandle.Get(); }

private:
    void Display(const std::string& msg);

    // Released in the reverse order: the handle is closed, the library
    // freed, then the sockets layer stopped.
    TWinsockSession FWinsock;
    TModuleHandle FDllHandle;
    icmpapi::PIcmpCreateFile FIcmpCreateFile = nullptr;
    icmpapi::PIcmpCloseHandle FIcmpCloseHandle = nullptr;
    icmpapi::PIcmpSendEcho FIcmpSendEcho = nullptr;
    icmpapi::PIcmpRoundTripMicros FIcmpRoundTripMicros = nullptr;  // optional
    // Optional entries: a library without them sends one echo at a time.
    icmpapi::PIcmpSendEchoAhead FIcmpSendEchoAhead = nullptr;
    icmpapi::PIcmpEchoesAhead FIcmpEchoesAhead = nullptr;
    icmpapi::PIcmpStopAhead FIcmpStopAhead = nullptr;
    icmpapi::PIcmpDiscardAhead FIcmpDiscardAhead = nullptr;
    icmpapi::PIcmpSetInterval FIcmpSetInterval = nullptr;
    icmpapi::PIcmpAwaitSend FIcmpAwaitSend = nullptr;
    TIcmpHandle FIcmpHandle;
    TIcmpEchoReply FReply{};
    std::uint32_t FRoundTripMicros = 0;
    std::int32_t FSize = 56;
    std::int32_t FTimeout = 4000;
    TICMPDisplay FOnDisplay;
    TNotifyEvent FOnEchoRequest;
    TICMPReply FOnEchoReply;
    std::string FAddress;
    std::uint32_t FIPAddress = 0;
    std::int32_t FLastError = 0;
    // An interval set or echoes handed ahead: Ping waits for its echo's
    // turn to leave before announcing it (IcmpAwaitSend).
    std::int32_t FIntervalMs = 0;
    bool FAheadSent = false;
    bool FPaced = false;
    // The request's payload and the reply's room, kept from one echo to the
    // next so that an echo allocates nothing: the payload is written again
    // only when the size changes. A Ping reached from inside another's wait
    // uses buffers of its own (FBuffersBusy).
    std::vector<char> FRequestBuffer;
    std::vector<char> FReplyBuffer;
    std::int32_t FBufferedSize = -1;
    bool FBuffersBusy = false;
};
