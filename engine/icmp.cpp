/*
 * Sends ICMP echoes through entry points looked up by name in icmp.dll and keeps the latest
 * outcome for the caller. Construction takes the sockets layer, the library, its entries and an
 * ICMP handle, in that order; SetAddress then turns text into the address Ping sends to. Ping
 * readies its buffers, waits for its turn when paced, sends, and stores the reply, error and round
 * trip before the reply event fires. SendAhead, SetInterval and DiscardAhead share the flags that
 * decide whether Ping is paced.
 */
#include "engine/icmp.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/winsock/Winsock.h"

namespace {

constexpr char kPayloadText[] = "Data for Ping Test";
// Less the terminating zero, which is not sent: 18 characters.
constexpr std::size_t kPayloadTextLength = sizeof(kPayloadText) - 1;
constexpr std::uint32_t kReplyRecordSize = sizeof(TIcmpEchoReply);

// The request's data: "Data for Ping Test", then blanks, cut to `n` bytes.
void WritePayload(char* request, std::int32_t n) {
    if (n == 0) return;  // an empty vector's data() may be null
    std::memset(request, ' ', static_cast<std::size_t>(n));
    // With n = 10 the data is "Data for P"; with n = 20 all 18 characters are followed by two
    // blanks.
    std::memcpy(request, kPayloadText,
                std::min<std::size_t>(static_cast<std::size_t>(n), kPayloadTextLength));
}

// Needs n >= 0, since a negative n would turn into a huge size in the cast; Ping and SendAhead
// check the range first.
std::unique_ptr<char[]> Payload(std::int32_t n) {
    auto request = std::make_unique<char[]>(static_cast<std::size_t>(n));
    WritePayload(request.get(), n);
    return request;
}

template <class F>
F Entry(kernel::HMODULE module, const char* name) {
    return reinterpret_cast<F>(kernel::GetProcAddress(module, name));
}

}  // namespace

TICMP::TICMP() {
    if (!FWinsock.Started()) throw TICMPException("Error initialising Winsock");

    if (!FDllHandle.Load("icmp.dll")) throw TICMPException("Unable to register icmp.dll");

    FIcmpCreateFile = Entry<icmpapi::PIcmpCreateFile>(FDllHandle.Get(), "IcmpCreateFile");
    FIcmpCloseHandle = Entry<icmpapi::PIcmpCloseHandle>(FDllHandle.Get(), "IcmpCloseHandle");
    FIcmpSendEcho = Entry<icmpapi::PIcmpSendEcho>(FDllHandle.Get(), "IcmpSendEcho");
    if (!FIcmpCreateFile || !FIcmpCloseHandle || !FIcmpSendEcho)
        throw TICMPException("Error loading DLL functions from icmp.dll");
    // Not needed to work: without it the round trip is the record's.
    FIcmpRoundTripMicros = Entry<icmpapi::PIcmpRoundTripMicros>(FDllHandle.Get(), "IcmpRoundTripMicros");
    const auto ahead = Entry<icmpapi::PIcmpSendEchoAhead>(FDllHandle.Get(), "IcmpSendEchoAhead");
    const auto count = Entry<icmpapi::PIcmpEchoesAhead>(FDllHandle.Get(), "IcmpEchoesAhead");
    const auto stop = Entry<icmpapi::PIcmpStopAhead>(FDllHandle.Get(), "IcmpStopAhead");
    const auto discard = Entry<icmpapi::PIcmpDiscardAhead>(FDllHandle.Get(), "IcmpDiscardAhead");
    // Taken all together or not at all: CanSendAhead looks at FIcmpSendEchoAhead alone, so a set
    // pointer there has to mean that counting, stopping and discarding work too.
    if (ahead && count && stop && discard) {
        FIcmpSendEchoAhead = ahead;
        FIcmpEchoesAhead = count;
        FIcmpStopAhead = stop;
        FIcmpDiscardAhead = discard;
    }
    FIcmpSetInterval = Entry<icmpapi::PIcmpSetInterval>(FDllHandle.Get(), "IcmpSetInterval");
    FIcmpAwaitSend = Entry<icmpapi::PIcmpAwaitSend>(FDllHandle.Get(), "IcmpAwaitSend");

    const HANDLE handle = FIcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE) throw ENoPingHandle();
    // The owner closes the handle through an entry inside the library, so the library must stay
    // loaded until the owner has gone.
    FIcmpHandle.Assign(handle, FIcmpCloseHandle);
}

TICMP::~TICMP() = default;  // the owners give back the handle, the library and the sockets layer

void TICMP::Display(const std::string& msg) {
    if (FOnDisplay) FOnDisplay(this, msg);
}

void TICMP::SetAddress(const std::string& text) {
    if (text == FAddress) return;

    // A dotted address is converted here without a lookup; other text goes on to the blocking
    // gethostbyname.
    FIPAddress = winsock::inet_addr(text.c_str());
    if (FIPAddress == winsock::INADDR_NONE) {
        const winsock::hostent* host = winsock::gethostbyname(text.c_str());
        if (!host) {
            FLastError = static_cast<std::int32_t>(kernel::GetLastError());
            Display("Unable to resolve " + text);
            return;
        }
        // The first address of the entry; an entry without one leaves the
        // target invalid rather than reading a missing address.
        if (host->h_addr_list && host->h_addr_list[0] && host->h_length == 4)
            std::memcpy(&FIPAddress, host->h_addr_list[0], 4);
    }
    // Reached only when the lookup did not fail, so a name that could not be resolved is looked up
    // again when it is set again.
    FAddress = text;
}

std::int32_t TICMP::Ping() {
    FLastError = 0;
    if (FIPAddress == winsock::INADDR_NONE) {
        FLastError = icmpapi::IP_BAD_DESTINATION;
        Display("Invalid host address");
        return 0;
    }

    const std::int32_t n = FSize;
    // The send takes the size as a 16-bit WORD: 65536 would be cut to 0 there, so it is refused
    // here.
    if (n < 0 || n > 65535) throw rtl::ERangeError();

    // One reply record plus the echoed payload, and no more: the engine's
    // own buffers, or, for a Ping inside another's wait, this send's.
    std::unique_ptr<char[]> ownRequest;
    std::unique_ptr<char[]> ownReply;
    char* request = nullptr;
    char* reply = nullptr;
    const std::size_t replySize = static_cast<std::size_t>(n) + kReplyRecordSize;
    if (!FBuffersBusy) {
        // FBufferedSize starts at -1, which no checked size equals, so the first Ping fills the
        // buffers. It is updated last: if a resize throws, the new size is not taken as ready.
        if (FBufferedSize != n) {
            FRequestBuffer.resize(static_cast<std::size_t>(n));
            WritePayload(FRequestBuffer.data(), n);
            FReplyBuffer.resize(replySize);
            FBufferedSize = n;
        }
        request = FRequestBuffer.data();
        reply = FReplyBuffer.data();
    } else {
        ownRequest = Payload(n);
        ownReply = std::make_unique<char[]>(replySize);
        request = ownRequest.get();
        reply = ownReply.get();
    }
    // The buffer may still hold the previous echo's record, and the record is copied to FReply
    // even when no reply came. Clearing the record is enough, as the payload after it is not read
    // here.
    std::memset(reply, 0, kReplyRecordSize);
    // Puts back the earlier value rather than false, so a nested Ping leaves the outer one's
    // buffers marked as taken. Being a destructor, it also does so when a handler throws. The mark
    // lasts through both events, so a Ping made from a handler gets buffers of its own.
    struct Busy {
        bool& flag;
        bool was;
        explicit Busy(bool& f) : flag(f), was(f) { flag = true; }
        ~Busy() { flag = was; }
    } busy{FBuffersBusy};

    // Paced (an interval, or echoes ahead): the echo is announced only once
    // it may leave. Stopped before that, it is not sent and not reported.
    // continues in platform/icmp/IcmpFlight.cpp IcmpAwaitSend
    if (FPaced && FIcmpAwaitSend && !FIcmpAwaitSend(FIcmpHandle.Get(), FIPAddress)) {
        // This way out leaves FReply and FRoundTripMicros untouched, so only the 0 returned and
        // FLastError tell of this Ping.
        FLastError = icmpapi::IP_REQ_TIMED_OUT;
        return 0;
    }

    if (FOnEchoRequest) FOnEchoRequest(this);  // continues in frontend/Korvid1.cpp Ping1EchoRequest

    TIPOptionInformation options{};
    options.Ttl = 64;

    // continues in platform/icmp/IcmpApi.cpp IcmpSendEcho (the entry found in "icmp.dll")
    const DWORD replies =
        FIcmpSendEcho(FIcmpHandle.Get(), FIPAddress, n == 0 ? nullptr : request, static_cast<WORD>(n),
                      &options, reply, static_cast<DWORD>(replySize), static_cast<DWORD>(FTimeout));
    const auto result = static_cast<std::int32_t>(replies);
    // Read straight after the send, before the round-trip call or a handler can replace the
    // thread's last error.
    FLastError = static_cast<std::int32_t>(kernel::GetLastError());
    std::memcpy(&FReply, reply, kReplyRecordSize);
    // Asked before any handler runs, while it is still this echo's.
    FRoundTripMicros = FIcmpRoundTripMicros ? FIcmpRoundTripMicros(FIcmpHandle.Get())
                                            : FReply.RoundTripTime * std::uint32_t{1000};

    // The reply, error and round trip are stored by now, for the handler to read through the
    // accessors. If it pings again they are overwritten, but `result` is a local, so the return
    // value stays this echo's.
    if (FOnEchoReply) FOnEchoReply(this, result);  // continues in frontend/Korvid1.cpp Ping1EchoReply
    return result;
}

bool TICMP::SendAhead(const std::string& text) {
    if (!FIcmpSendEchoAhead || FSize < 0 || FSize > 65535) return false;
    // No name lookup is tried, so handing an echo ahead does not block on one.
    const std::uint32_t address = winsock::inet_addr(text.c_str());
    if (address == winsock::INADDR_NONE) return false;
    const auto request = Payload(FSize);
    TIPOptionInformation options{};
    options.Ttl = 64;  // as Ping sends
    // Both flags are set before the library answers, so Ping stays paced even after a refusal,
    // until DiscardAhead.
    FAheadSent = true;
    FPaced = true;
    // continues in platform/icmp/IcmpFlight.cpp IcmpSendEchoAhead
    return FIcmpSendEchoAhead(FIcmpHandle.Get(), address, FSize == 0 ? nullptr : request.get(),
                              static_cast<WORD>(FSize), &options, static_cast<DWORD>(FTimeout)) != 0;
}

std::int32_t TICMP::EchoesAhead() const {
    return FIcmpEchoesAhead ? static_cast<std::int32_t>(FIcmpEchoesAhead(FIcmpHandle.Get())) : 0;
}

std::int32_t TICMP::StopAhead() {
    return FIcmpStopAhead ? static_cast<std::int32_t>(FIcmpStopAhead(FIcmpHandle.Get())) : 0;
}

void TICMP::DiscardAhead() {
    if (FIcmpDiscardAhead) FIcmpDiscardAhead(FIcmpHandle.Get());
    FAheadSent = false;
    // An interval alone keeps Ping paced: after SetInterval(100), dropping the echoes ahead leaves
    // FPaced true.
    FPaced = FIntervalMs > 0;
}

void TICMP::SetInterval(std::int32_t ms) {
    if (FIcmpSetInterval) FIcmpSetInterval(FIcmpHandle.Get(), static_cast<DWORD>(ms));
    FIntervalMs = ms;
    // The reverse case: SetInterval(0) does not end the pacing while FAheadSent is set.
    FPaced = FIntervalMs > 0 || FAheadSent;
}

std::string TICMP::ErrorString() const { return StatusText(FLastError); }

std::string TICMP::StatusText(std::int32_t code) {
    switch (code) {
        case 0: return "No error";
        case 11001: return "Buffer too small";
        case 11002: return "Destination network unreachable";
        case 11003: return "Destination host unreachable";
        case 11004: return "Destination protocol unreachable";
        case 11005: return "Destination port unreachable";
        case 11006: return "No resources";
        case 11007: return "Bad option";
        case 11008: return "Hardware error";
        case 11009: return "Packet too big";
        case 11010: return "Request timed out";
        case 11011: return "Bad request";
        case 11012: return "Bad route";
        case 11013: return "TTL expired in transit";
        case 11014: return "TTL expired in reassembly";
        case 11015: return "Parameter problem";
        case 11016: return "Source quench";
        case 11017: return "Option too big";
        case 11018: return "Bad Destination";
        case 11019: return "Address deleted";
        case 11020: return "Spec MTU change";
        case 11021: return "MTU change";
        case 11050: return "General failure";
        case 11255: return "Pending";
        // A code without a text keeps its number, so 5 gives "ICMP error #5".
        default: return "ICMP error #" + rtl::IntToStr(code);
    }
}
