#include "engine/IcmpHandles.h"

#include "platform/winsock/Winsock.h"

namespace {
constexpr WORD kWinsockVersion11 = 0x0101;
}

TWinsockSession::TWinsockSession() {
    winsock::WSAData data{};
    FStarted = winsock::WSAStartup(kWinsockVersion11, &data) == 0;
}

TWinsockSession::~TWinsockSession() { winsock::WSACleanup(); }  // its result is of no use here

bool TModuleHandle::Load(const char* name) {
    Reset();
    FHandle = kernel::LoadLibraryA(name);
    return FHandle != nullptr;
}

void TModuleHandle::Reset() {
    if (FHandle) kernel::FreeLibrary(FHandle);  // a failure to free is ignored
    FHandle = nullptr;
}

void TIcmpHandle::Assign(HANDLE handle, icmpapi::PIcmpCloseHandle close) {
    Reset();
    FHandle = handle;
    FClose = close;
}

void TIcmpHandle::Reset() {
    if (FHandle != INVALID_HANDLE_VALUE && FClose) FClose(FHandle);  // a failure to close is ignored
    FHandle = INVALID_HANDLE_VALUE;
}
