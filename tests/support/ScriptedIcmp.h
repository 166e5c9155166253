// A simulated network behind the ICMP library's three entry points, put in
// the module table as "icmp.dll" for the lifetime of the object.
//
// Each address can answer (with its own round-trip time, TTL, TOS and echoed
// size) or fail with a status code; addresses not scripted time out. Every
// echo sent is recorded. Nothing here touches a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/icmp/IcmpApi.h"

namespace simnet {

struct Host {
    bool answers = true;
    std::uint32_t rttMs = 1;
    BYTE ttl = 64;
    BYTE tos = 0;
    int dataSize = -1;                         // bytes echoed back; -1: as many as were sent
    DWORD status = icmpapi::IP_REQ_TIMED_OUT;  // when it does not answer
    std::uint32_t errorSource = 0;             // Address of the record for an ICMP error
    // The round trip to the microsecond; -1: rttMs whole. When set, the
    // record's RoundTripTime is this divided by 1000 and rttMs is unused.
    std::int64_t rttMicros = -1;
    // A silent host whose echo takes its whole time-out, waiting through
    // the thread's wait hook (the window's wait gate) as a real echo does,
    // so input and timers meet the echo in progress; a wait ended early
    // (Stop) ends the echo then.
    bool waits = false;
};

struct Echo {
    HANDLE handle;
    std::uint32_t destination;  // network byte order
    std::string data;
    bool dataPointerNull;
    icmpapi::TIPOptionInformation options;
    DWORD replySize;
    DWORD timeout;
};

// Address text to network byte order, for scripting ("10.0.0.1").
std::uint32_t Addr(const std::string& dotted);

class ScriptedIcmp {
public:
    // Which entry points the module exports (all three by default).
    explicit ScriptedIcmp(std::vector<std::string> exports = {"IcmpCreateFile", "IcmpCloseHandle",
                                                              "IcmpSendEcho", "IcmpRoundTripMicros"});
    ~ScriptedIcmp();
    ScriptedIcmp(const ScriptedIcmp&) = delete;
    ScriptedIcmp& operator=(const ScriptedIcmp&) = delete;

    void SetHost(const std::string& dotted, Host host) { hosts_[Addr(dotted)] = host; }
    void SetHost(std::uint32_t networkOrder, Host host) { hosts_[networkOrder] = host; }
    // What unscripted addresses do (time out by default).
    void SetDefault(Host host) { default_ = host; }

    // IcmpCreateFile's result; -1 makes the engine's construction fail.
    HANDLE createResult = 7;
    // Keep a record of every echo (off for very long runs).
    bool recordEchoes = true;
    // Called inside IcmpSendEcho, before the reply is written.
    std::function<void(const Echo&)> onSend;

    const std::vector<Echo>& Echoes() const { return echoes_; }
    std::vector<std::string> Destinations() const;  // dotted, in order
    long long EchoCount() const { return count_; }
    int CreateCalls() const { return createCalls_; }
    const std::vector<HANDLE>& Closed() const { return closed_; }

private:
    static HANDLE Create();
    static BOOL Close(HANDLE handle);
    static DWORD Send(HANDLE handle, std::uint32_t destination, const void* data, WORD size,
                      const icmpapi::TIPOptionInformation* options, void* reply, DWORD replySize,
                      DWORD timeout);
    static DWORD RoundTripMicros(HANDLE handle);

    std::map<std::uint32_t, Host> hosts_;
    Host default_{false};
    std::vector<Echo> echoes_;
    long long count_ = 0;
    int createCalls_ = 0;
    std::vector<HANDLE> closed_;
    std::uint32_t lastMicros_ = 0;  // of the last echo
};

}  // namespace simnet
