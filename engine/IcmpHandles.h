// What the echo engine holds of the platform, each in an owner that gives it
// back when it goes: a share of the sockets library, the loaded ICMP library
// and the open ICMP handle. A partly built engine releases exactly what it
// holds, in the reverse order of taking it, with no catch-all of its own.
#pragma once

#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"

// One WSAStartup, asking for version 1.1, and one WSACleanup, whatever the
// start-up's outcome: the clean-up runs also when the start-up failed.
class TWinsockSession {
public:
    TWinsockSession();
    ~TWinsockSession();
    TWinsockSession(const TWinsockSession&) = delete;
    TWinsockSession& operator=(const TWinsockSession&) = delete;

    bool Started() const { return FStarted; }

private:
    bool FStarted = false;
};

// A module handle from LoadLibraryA, freed once; nil while none is held.
class TModuleHandle {
public:
    TModuleHandle() = default;
    ~TModuleHandle() { Reset(); }
    TModuleHandle(const TModuleHandle&) = delete;
    TModuleHandle& operator=(const TModuleHandle&) = delete;

    // Loads `name`; false (and nothing held) when it cannot be loaded.
    bool Load(const char* name);
    kernel::HMODULE Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }
    void Reset();

private:
    kernel::HMODULE FHandle = nullptr;
};

// An ICMP handle and the entry point that closes it; -1 while none is held.
class TIcmpHandle {
public:
    TIcmpHandle() = default;
    ~TIcmpHandle() { Reset(); }
    TIcmpHandle(const TIcmpHandle&) = delete;
    TIcmpHandle& operator=(const TIcmpHandle&) = delete;

    // Takes `handle`, to be closed through `close`; -1 is taken as none.
    void Assign(HANDLE handle, icmpapi::PIcmpCloseHandle close);
    HANDLE Get() const { return FHandle; }
    void Reset();

private:
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    icmpapi::PIcmpCloseHandle FClose = nullptr;
};
