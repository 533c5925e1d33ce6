#pragma once
// One installation: closes the running programs, unpacks the carried
// archives while it writes the installed-files list, copies the Launcher
// and the uninstaller, then configures the server, registers the
// uninstaller, links the Launcher and writes the installation record.
// Every failure is counted; only a complete installation is configured.

#include <string>
#include <vector>

#include "QUnicode.h"
#include "Threads.h"

class TMainForm;

// Called after each unpacked entry; tests may set it.
extern void (*InstallerEntryHook)();

class InstallerThread : public TThread {
public:
    explicit InstallerThread(TMainForm* form) : TThread(true), form_(form) {}

protected:
    void Execute() override;

private:
    QUnicode Text(const char* key);
    void ShowAction(const char* key);
    void Fail(const std::string& what, const std::string& path);
    // The message box of a failed installation and the destination page.
    void ReportFailures();
    // The message of a destination that cannot be used, and the destination page.
    void RefuseDestination();
    bool Halted() { return Terminated(); }

    TMainForm* form_;
    std::vector<std::string> failures_;
    int failureCount_ = 0;
};
