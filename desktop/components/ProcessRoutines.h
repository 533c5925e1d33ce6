#pragma once
// Closing running programs by executable name: every process whose first
// module has that base name (without regard to case) is asked to close its
// windows, waited for, and terminated when it does not end in time.

#include <windows.h>

void KillProcessesByName(const char* exeName);
BOOL CloseProcess(DWORD processId, DWORD milliseconds);
BOOL CALLBACK CloseProcessWindowProc(HWND window, LPARAM processId);

// The process enumeration (EnumProcesses); tests may replace it.
extern BOOL(WINAPI* ProcessEnumerator)(DWORD* ids, DWORD bytes, DWORD* returned);
