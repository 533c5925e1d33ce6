/*
 * KillProcessesByName collects ids through the replaceable ProcessEnumerator pointer and reads
 * each process's first module name. It passes every match to CloseProcess. CloseProcess reaches
 * the windows of the process through EnumWindows and CloseProcessWindowProc, then waits on the
 * process handle.
 */
#include "ProcessRoutines.h"

#include <psapi.h>

#include <vector>

BOOL(WINAPI* ProcessEnumerator)(DWORD* ids, DWORD bytes, DWORD* returned) = &EnumProcesses;

namespace {

// Every process identifier: the array grows until the enumeration leaves
// room to spare, so that no process is missed on a busy system.
bool AllProcessIds(std::vector<DWORD>& ids)
{
    ids.assign(1024, 0);
    while (true) {
        DWORD bytes = 0;
        const DWORD size = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!ProcessEnumerator(ids.data(), size, &bytes))
            return false;
        // Only a result smaller than the buffer proves that the list is complete. A full buffer
        // may have been cut short, so the buffer is doubled (1024, 2048, ...) and the call
        // repeated.
        if (bytes < size) {
            ids.resize(bytes / sizeof(DWORD));
            return true;
        }
        ids.assign(ids.size() * 2, 0);
    }
}

}  // namespace

void KillProcessesByName(const char* exeName)
{
    std::vector<DWORD> ids;
    if (!AllProcessIds(ids))
        return;
    for (DWORD id : ids) {
        char name[MAX_PATH] = {};
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
        // Processes that cannot be opened for query and memory read are skipped.
        if (process == nullptr)
            continue;
        HMODULE module;
        DWORD needed;
        if (EnumProcessModules(process, &module, sizeof module, &needed))
            GetModuleBaseNameA(process, module, name, sizeof name);
        CloseHandle(process);
        // name stays empty when the module query fails, and the empty check keeps such a process
        // from matching.
        if (name[0] != '\0' && lstrcmpiA(name, exeName) == 0)
            CloseProcess(id, 5000);
    }
}

BOOL CloseProcess(DWORD processId, DWORD milliseconds)
{
    // SYNCHRONIZE is needed for the wait below, and PROCESS_TERMINATE for the fallback.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId);
    if (process == nullptr)
        return FALSE;
    // The process id travels as the callback's LPARAM. The posted messages are not awaited here;
    // the wait below gives the windows their time.
    EnumWindows(&CloseProcessWindowProc, static_cast<LPARAM>(processId));
    BOOL result;
    if (WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0)
        result = TRUE;
    else
        result = TerminateProcess(process, 0);
    CloseHandle(process);
    return result;
}

BOOL CALLBACK CloseProcessWindowProc(HWND window, LPARAM processId)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(processId))
        PostMessageW(window, WM_CLOSE, 0, 0);
    // Returning TRUE keeps EnumWindows going, so every top-level window of the process receives
    // WM_CLOSE.
    return TRUE;
}
