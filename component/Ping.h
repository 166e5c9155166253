// The ping component: owns one echo engine and passes its settings, events,
// last reply and status text through as its own properties, and resolves host
// names without blocking through a hidden window.
//
// It is used from the thread that created it (the GUI thread) only. It sends
// echoes synchronously and keeps no echo state of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/icmp.h"
#include "platform/rtl/Classes.h"
#include "platform/user/User.h"

// Error is 0 on success, else the sockets error code of the lookup (10004
// when the lookup was cancelled).
using TDnsLookupDone = rtl::TMethod<void(rtl::TObject* Sender, std::uint16_t Error)>;

inline constexpr UINT WM_DNS_LOOKUP_DONE = user::WM_USER + 2;  // 1026

// The record handed from the window procedure to the component.
struct TMessage {
    UINT Msg;
    user::WPARAM WParam;
    user::LPARAM LParam;
    user::LRESULT Result;
};

class TPing : public rtl::TComponent {
public:
    explicit TPing(rtl::TComponent* owner);
    ~TPing() override;

    // Published, in the order a form description stores them.
    std::string Address() const;
    void SetAddress(const std::string& text);
    std::int32_t Size() const;
    void SetSize(std::int32_t size);
    std::int32_t Timeout() const;
    void SetTimeout(std::int32_t timeout);
    TICMPDisplay OnDisplay() const;
    void SetOnDisplay(TICMPDisplay handler);
    TNotifyEvent OnEchoRequest() const;
    void SetOnEchoRequest(TNotifyEvent handler);
    TICMPReply OnEchoReply() const;
    void SetOnEchoReply(TICMPReply handler);
    TDnsLookupDone OnDnsLookupDone() const { return FOnDnsLookupDone; }
    void SetOnDnsLookupDone(TDnsLookupDone handler) { FOnDnsLookupDone = handler; }

    // A fresh copy of the engine's last reply record each time.
    TIcmpEchoReply Reply() const;
    // The last echo's round trip in microseconds (Reply's RoundTripTime is
    // this divided by 1000).
    std::uint32_t RoundTripMicros() const;
    std::string ErrorString() const;
    // The status code of the last echo that got no reply, as ErrorString
    // names it (11010: timed out); 0 before any.
    std::int32_t LastError() const;
    // The address of the last echo, in network byte order (as the engine
    // sends to it); 0 before any.
    std::uint32_t IPAddress() const;
    const std::string& DnsResult() const { return FDnsResult; }

    // One echo through the engine, synchronously; the number of replies.
    std::int32_t Ping();

    // Echoes ahead and the interval, passed through to the engine (see
    // engine/icmp.h): a range run hands the next addresses on, and each
    // Ping then reports the echo already sent to its address.
    bool SendAhead(const std::string& text);
    std::int32_t EchoesAhead() const;
    std::int32_t StopAhead();
    void DiscardAhead();
    bool CanSendAhead() const;
    void SetInterval(std::int32_t ms);

    // Converts address text at once; hands a name to the asynchronous
    // resolver. Either way OnDnsLookupDone reports the outcome. A pending
    // lookup is silently cancelled first.
    virtual void DnsLookup(const std::string& hostName);
    // Cancels a pending lookup and reports it with 10004; raises when the
    // platform refuses the cancel.
    void CancelDnsLookup();

    void HandleWindowMessage(TMessage& msg);
    void LookupCompleted(TMessage& msg);

    // For inspection by tests.
    user::HWND WindowHandle() const { return FWindowHandle; }
    HANDLE DnsLookupHandle() const { return FDnsLookupHandle; }

private:
    static constexpr int kDnsLookupBufferSize = 1025;

    std::unique_ptr<TICMP> FIcmp;
    user::HWND FWindowHandle = 0;
    alignas(8) char FDnsLookupBuffer[kDnsLookupBufferSize] = {};
    HANDLE FDnsLookupHandle = 0;
    std::string FDnsResult;
    TDnsLookupDone FOnDnsLookupDone;
};

user::HWND CreateLookupWindow(TPing* component);
user::LRESULT LookupWindowProc(user::HWND window, UINT msg, user::WPARAM wParam, user::LPARAM lParam);
