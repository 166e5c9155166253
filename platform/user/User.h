// Stand-in for the window manager: window classes, windows that are never
// shown, their extra bytes, and per-thread message queues.
//
// A window belongs to the thread that created it; messages posted to it, from
// any thread, wait in that thread's queue until the thread fetches and
// dispatches them. A message whose window has been destroyed by the time it
// is fetched is dropped. Handles are never reused within a process, so a
// stale handle names no window.
#pragma once

#include <functional>

#include "platform/kernel/WinTypes.h"

namespace user {

using HWND = std::uint32_t;  // 0 is the null window
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;

inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    const void* hIcon;
    const void* hCursor;
    const void* hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

// What WM_NCCREATE and WM_CREATE carry in LParam: the arguments of the
// CreateWindowEx call, valid only during the call.
struct CREATESTRUCT {
    const void* lpCreateParams;
    HINSTANCE hInstance;
    const void* hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    DWORD style;
    const char* lpszName;
    const char* lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Last-error values set by these functions.
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;

// Window classes live in one process-wide table, keyed by instance and name
// (names compare without regard to ASCII case), and are never unregistered.

// Non-zero and `info` filled when the class is registered for `instance`;
// otherwise 0 with last error 1411 (or 87 for a null name or record).
BOOL GetClassInfo(HINSTANCE instance, const char* className, WNDCLASS* info);
// A non-zero atom, or 0 when the name is taken (1410) or the record is
// unusable (87: no record, no name, no procedure, extra bytes negative or
// above 1024).
ATOM RegisterClass(const WNDCLASS* wndClass);

// Creates a window of a registered class on the calling thread. The window
// procedure receives WM_NCCREATE and WM_CREATE before this returns; a
// WM_NCCREATE answered with 0 or a WM_CREATE answered with -1 destroys the
// window and gives the null handle (WM_NCCREATE refused: WM_NCDESTROY follows;
// WM_CREATE refused: WM_DESTROY and WM_NCDESTROY follow). Null also for an
// unknown class (1407) or a dead parent (1400). LParam of both messages
// points at a CREATESTRUCT.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, const void* menu, HINSTANCE instance,
                    const void* param);
// Sends WM_DESTROY and WM_NCDESTROY, then the handle is dead: later posts
// are refused and queued messages for it are dropped. Only the owning thread
// may destroy a window (others get 0 with last error 5); a dead handle gives
// 0 with 1400. A DestroyWindow nested in the window's own WM_DESTROY or
// WM_NCDESTROY returns non-zero and does nothing more.
//
// Windows whose thread ends die with it, silently: no message is sent, since
// whatever their procedures point at may be gone by then.
BOOL DestroyWindow(HWND handle);
BOOL IsWindow(HWND window);

// The window's extra bytes, one pointer-wide slot for every 4 bytes the class
// asked for (index 0, 4, ...). Set returns the previous value; both return 0
// with last error 1413 for an index outside the extra bytes (negative, not a
// multiple of 4, or past the end) and 1400 for a dead window. Any thread may
// use them. Success leaves the last error alone.
LONG_PTR SetWindowLong(HWND handle, int index, LONG_PTR value);
LONG_PTR GetWindowLong(HWND handle, int index);

LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Queues a message for the window's thread and wakes it; safe from any
// thread. 0 with last error 1400 for a null or dead window.
BOOL PostMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam);

// The calling thread's queue. PeekMessage never waits; GetMessage waits for a
// message. Filtering by window or message range is not offered: the
// filter arguments must be 0 (otherwise 87, and GetMessage gives -1).
// GetMessage returns 0 when the message fetched is WM_QUIT.
BOOL PeekMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
BOOL GetMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
// Waits until the calling thread's queue is non-empty or `timeoutMs` passes
// (negative: forever). True when a message waits.
bool WaitForMessage(int timeoutMs);
// Calls the window procedure of msg->hwnd, if that window still lives and
// belongs to the calling thread; 0 otherwise (1400, or 5 for another
// thread's window).
LRESULT DispatchMessage(const MSG* msg);

// Dispatches every message now waiting in the calling thread's queue (and
// none posted meanwhile by the dispatch itself); returns how many.
int DispatchPendingMessages();

// Called, from whatever thread posts, each time a message is queued for the
// calling thread's queue. The Qt layer uses it to wake its event loop; an
// empty function removes the hook. When this returns, no call of the old hook
// is still running, so whatever it points at may be freed; for the same
// reason it must not be called from inside a hook. The hook runs outside the
// queue's lock; an exception it throws is swallowed (the message stays
// queued).
void SetQueueWakeHook(std::function<void()> hook);

}  // namespace user
