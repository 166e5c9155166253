#include "component/Ping.h"

#include <cstring>

#include "platform/kernel/Kernel.h"
#include "platform/rtl/SysUtils.h"
#include "platform/winsock/Winsock.h"

namespace {

constexpr char kWindowClassName[] = "XSocketWindowClass";

// Registered by the first component of the process and shared by all later
// ones; never unregistered.
user::WNDCLASS g_windowClass = {
    0, &LookupWindowProc, 0, 4, nullptr, nullptr, nullptr, nullptr, nullptr, kWindowClassName,
};

// True when [p, p + size) lies inside the buffer.
bool Inside(const char* buffer, int length, const void* p, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= begin && at - begin <= static_cast<std::size_t>(length) &&
           size <= static_cast<std::size_t>(length) - (at - begin);
}

}  // namespace

user::HWND CreateLookupWindow(TPing* component) {
    g_windowClass.hInstance = kernel::HInstance;
    user::WNDCLASS scratch{};
    if (!user::GetClassInfo(kernel::HInstance, kWindowClassName, &scratch)) {
        if (user::RegisterClass(&g_windowClass) == 0) return 0;
    }
    const user::HWND window =
        user::CreateWindowEx(user::WS_EX_TOOLWINDOW, kWindowClassName, "", user::WS_POPUP, 0, 0, 0, 0, 0,
                             nullptr, kernel::HInstance, nullptr);
    if (window != 0 && component) user::SetWindowLong(window, 0, reinterpret_cast<LONG_PTR>(component));
    return window;
}

user::LRESULT LookupWindowProc(user::HWND window, UINT msg, user::WPARAM wParam, user::LPARAM lParam) {
    auto* component = reinterpret_cast<TPing*>(user::GetWindowLong(window, 0));
    if (!component) return user::DefWindowProc(window, msg, wParam, lParam);
    TMessage record{msg, wParam, lParam, 0};
    component->HandleWindowMessage(record);  // continues in TPing::LookupCompleted for 1026
    return record.Result;
}

TPing::TPing(rtl::TComponent* owner) : rtl::TComponent(owner) {
    FIcmp = std::make_unique<TICMP>();
    FWindowHandle = CreateLookupWindow(this);
}

TPing::~TPing() {
    // Reports a pending lookup as cancelled. The handler may start another
    // lookup, or raise: whatever it leaves pending is cancelled silently
    // before the buffer goes, so no lookup thread writes into a freed
    // component. A refused cancel means the completion has already been
    // written and queued; destroying the window below drops it, so no event
    // reaches a handler after this point.
    try {
        CancelDnsLookup();
    } catch (...) {
    }
    if (FDnsLookupHandle != 0) winsock::WSACancelAsyncRequest(FDnsLookupHandle);
    FDnsLookupHandle = 0;
    if (FWindowHandle != 0) user::DestroyWindow(FWindowHandle);
    FWindowHandle = 0;
    FIcmp.reset();  // last: the engine outlives the cancel and the window
}

std::string TPing::Address() const { return FIcmp ? FIcmp->Address() : std::string(); }
void TPing::SetAddress(const std::string& text) {
    if (FIcmp) FIcmp->SetAddress(text);
}
std::int32_t TPing::Size() const { return FIcmp ? FIcmp->Size() : 0; }
void TPing::SetSize(std::int32_t size) {
    if (FIcmp) FIcmp->SetSize(size);
}
std::int32_t TPing::Timeout() const { return FIcmp ? FIcmp->Timeout() : 0; }
void TPing::SetTimeout(std::int32_t timeout) {
    if (FIcmp) FIcmp->SetTimeout(timeout);
}
TICMPDisplay TPing::OnDisplay() const { return FIcmp ? FIcmp->OnDisplay() : TICMPDisplay(); }
void TPing::SetOnDisplay(TICMPDisplay handler) {
    if (FIcmp) FIcmp->SetOnDisplay(handler);
}
TNotifyEvent TPing::OnEchoRequest() const { return FIcmp ? FIcmp->OnEchoRequest() : TNotifyEvent(); }
void TPing::SetOnEchoRequest(TNotifyEvent handler) {
    if (FIcmp) FIcmp->SetOnEchoRequest(handler);
}
TICMPReply TPing::OnEchoReply() const { return FIcmp ? FIcmp->OnEchoReply() : TICMPReply(); }
void TPing::SetOnEchoReply(TICMPReply handler) {
    if (FIcmp) FIcmp->SetOnEchoReply(handler);
}

TIcmpEchoReply TPing::Reply() const { return FIcmp ? FIcmp->Reply() : TIcmpEchoReply{}; }
std::uint32_t TPing::RoundTripMicros() const { return FIcmp ? FIcmp->RoundTripMicros() : 0; }
std::string TPing::ErrorString() const { return FIcmp ? FIcmp->ErrorString() : std::string(); }
std::int32_t TPing::LastError() const { return FIcmp ? FIcmp->LastError() : 0; }
std::uint32_t TPing::IPAddress() const { return FIcmp ? FIcmp->IPAddress() : 0; }

// continues in engine/icmp.cpp TICMP::Ping
std::int32_t TPing::Ping() { return FIcmp ? FIcmp->Ping() : 0; }

bool TPing::SendAhead(const std::string& text) { return FIcmp && FIcmp->SendAhead(text); }
std::int32_t TPing::EchoesAhead() const { return FIcmp ? FIcmp->EchoesAhead() : 0; }
std::int32_t TPing::StopAhead() { return FIcmp ? FIcmp->StopAhead() : 0; }
void TPing::DiscardAhead() {
    if (FIcmp) FIcmp->DiscardAhead();
}
bool TPing::CanSendAhead() const { return FIcmp && FIcmp->CanSendAhead(); }
void TPing::SetInterval(std::int32_t ms) {
    if (FIcmp) FIcmp->SetInterval(ms);
}

void TPing::HandleWindowMessage(TMessage& msg) {
    if (msg.Msg == WM_DNS_LOOKUP_DONE)
        LookupCompleted(msg);
    else
        msg.Result = user::DefWindowProc(FWindowHandle, msg.Msg, msg.WParam, msg.LParam);
}

void TPing::DnsLookup(const std::string& hostName) {
    if (FDnsLookupHandle != 0) {
        winsock::WSACancelAsyncRequest(FDnsLookupHandle);  // outcome ignored on purpose
        FDnsLookupHandle = 0;
    }
    FDnsResult.clear();

    const std::uint32_t address = winsock::inet_addr(hostName.c_str());
    if (address != winsock::INADDR_NONE) {
        FDnsResult = winsock::inet_ntoa(winsock::in_addr{address});
        if (FOnDnsLookupDone) FOnDnsLookupDone(this, 0);
        return;
    }

    // continues in platform/winsock/AsyncLookup.cpp WSAAsyncGetHostByName; the
    // answer comes back to LookupCompleted through the hidden window.
    FDnsLookupHandle = winsock::WSAAsyncGetHostByName(FWindowHandle, WM_DNS_LOOKUP_DONE, hostName.c_str(),
                                                      FDnsLookupBuffer, kDnsLookupBufferSize);
    if (FDnsLookupHandle == 0)
        throw rtl::Exception(
            rtl::Format("%s: can't start DNS lookup, error #%d", hostName, winsock::WSAGetLastError()));
}

void TPing::LookupCompleted(TMessage& msg) {
    if (FDnsLookupHandle == 0 || msg.WParam != static_cast<user::WPARAM>(FDnsLookupHandle)) return;
    FDnsLookupHandle = 0;
    auto error = static_cast<std::uint16_t>((static_cast<std::uint32_t>(msg.LParam) >> 16) & 0xFFFF);

    if (error == 0) {
        // The entry was written by the resolver, but an entry that lists no
        // address (or points outside the buffer) is reported as "no data"
        // rather than read.
        const char* const buf = FDnsLookupBuffer;
        winsock::hostent host;
        std::memcpy(&host, buf, sizeof host);
        const char* first = nullptr;
        if (host.h_length == 4 && Inside(buf, kDnsLookupBufferSize, host.h_addr_list, sizeof first))
            std::memcpy(&first, host.h_addr_list, sizeof first);
        if (first && Inside(buf, kDnsLookupBufferSize, first, 4)) {
            std::uint32_t address;
            std::memcpy(&address, first, 4);
            FDnsResult = winsock::inet_ntoa(winsock::in_addr{address});
        } else {
            error = winsock::WSANO_DATA;
        }
    }
    // continues in frontend/Korvid1.cpp TKorvidForm::Ping1DnsLookupDone
    if (FOnDnsLookupDone) FOnDnsLookupDone(this, error);
}

void TPing::CancelDnsLookup() {
    if (FDnsLookupHandle == 0) return;
    if (winsock::WSACancelAsyncRequest(FDnsLookupHandle) != 0)
        throw rtl::Exception(
            rtl::Format("WSACancelAsyncRequest failed, error #%d", winsock::WSAGetLastError()));
    FDnsLookupHandle = 0;
    if (FOnDnsLookupDone) FOnDnsLookupDone(this, winsock::WSAEINTR);
}
