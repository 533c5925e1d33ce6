/*
 * Runs one installation on a worker thread. It stops the running programs, opens the archives
 * carried as resources, normalises and checks the destination, writes the installed-files list,
 * unpacks every entry and copies the two programs. It then configures the server, registers the
 * uninstaller, saves the shell links and writes the installation record. Each access to the form
 * goes through Synchronize, while the message boxes are shown from the worker itself. Failures are
 * collected by Fail and reported together by ReportFailures, and Halted is checked between steps,
 * so Terminate stops the run at the next check.
 */
#include "InstallerThread.h"

#include <shlobj.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "CodePage.h"
#include "InstallationFiles.h"
#include "InstallerSupport.h"
#include "MainForm.h"
#include "ProcessRoutines.h"
#include "ServerConfig.h"
#include "ZipReader.h"

namespace {

// Failures listed by name in the message; the rest are counted.
constexpr size_t kListedFailures = 8;

// One carried archive: its resource identifier, its bytes kept beside the reader that was opened
// on them, and whether opening succeeded.
struct Archive {
    int resource;
    std::unique_ptr<TMemoryStream> bytes;
    ZipReader zip;
    bool open = false;
};

bool Exists(const std::string& path)
{
    // Any readable attributes count, so a folder at the path also counts as existing.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

void (*InstallerEntryHook)() = nullptr;

QUnicode InstallerThread::Text(const char* key)
{
    QUnicode text;
    // Synchronize runs the lookup on the main thread, and the text comes back through the captured
    // reference.
    Synchronize([&] { text = form_->Text(key); });
    return text;
}

void InstallerThread::ShowAction(const char* key)
{
    Synchronize([&] { form_->InstallTabActionLbl->SetText(form_->Text(key).ToHexString()); });
}

void InstallerThread::Fail(const std::string& what, const std::string& path)
{
    // Every failure is counted, but only the first kListedFailures keep their text. With 11
    // failures, 8 are listed and the message ends with "(3 more)".
    ++failureCount_;
    if (failures_.size() < kListedFailures)
        failures_.push_back(path.empty() ? what : what + ": " + path);
}

void InstallerThread::ReportFailures()
{
    QUnicode text = Text("Installation failed:");
    std::string details;
    for (const std::string& f : failures_)
        details += "\r\n" + f;
    if (static_cast<size_t>(failureCount_) > failures_.size())
        details += "\r\n(" + std::to_string(failureCount_ - failures_.size()) + " more)";
    text = text + QUnicode(details);
    const QUnicode title = Text("Error");
    // The form is switched to the destination page first, and the box is then shown from this
    // thread with no owner window.
    Synchronize([&] { form_->ShowPage(1); });
    MessageBoxW(nullptr, text.wc_str(), title.wc_str(), MB_OK | MB_ICONERROR);
}

void InstallerThread::RefuseDestination()
{
    const QUnicode text = Text(
        "Can't access to destination directory. Please select different path or contact with system "
        "administrator.");
    const QUnicode title = Text("Error");
    Synchronize([&] { form_->ShowPage(1); });
    MessageBoxW(nullptr, text.wc_str(), title.wc_str(), MB_OK | MB_ICONERROR);
}

void InstallerThread::Execute()
{
    // A is the all-users profile folder, or empty when the variable is unset. An empty A is
    // refused further down.
    AnsiString A = std::getenv("ALLUSERSPROFILE") != nullptr ? std::getenv("ALLUSERSPROFILE") : "";

    ShowAction("Closing TVQ Editor...");
    for (const char* name : {"Launcher.exe", "httpd.exe", "tvq-editor_manager.exe"})
        KillProcessesByName(name);
    if (Halted())
        return;

    // The carried archives and programs are read from memory; none of them
    // passes through the temporary folder.
    ShowAction("Installing files...");
    Archive archives[4];
    // Archives are opened and unpacked in this order. Resource 1010 goes under A, and the others
    // go under the editor folder in D.
    const int unpackOrder[4] = {1012, 1011, 1000, 1010};
    for (int i = 0; i < 4; ++i) {
        archives[i].resource = unpackOrder[i];
        archives[i].bytes = LoadRCDataStream(unpackOrder[i]);
        // An archive counts as open only when its resource was found and the reader accepted it. A
        // missing archive is recorded as a failure, but the others still run.
        archives[i].open = archives[i].bytes && archives[i].zip.Open(archives[i].bytes->Bytes());
        if (!archives[i].open)
            Fail("archive " + std::to_string(unpackOrder[i]), "");
    }
    const std::unique_ptr<TMemoryStream> launcher = LoadRCDataStream(1005);
    const std::unique_ptr<TMemoryStream> uninstaller = LoadRCDataStream(1004);
    // total counts the entries of open archives only, and it is the denominator of the progress.
    float total = 0;
    for (const Archive& a : archives)
        total += a.open ? static_cast<float>(a.zip.Count()) : 0.0f;
    float counter = 0;
    if (Halted())
        return;

    AnsiString D;
    Synchronize([&] { D = form_->DestPathED->Text(); });
    if (D.empty()) {
        Fail("destination folder", "");
        ReportFailures();
        return;
    }
    // A whole path on a drive that the server's configuration carries as
    // written, or the destination page again.
    D = FullDrivePath(D);
    A = FullDrivePath(A);
    // Both folders must become full drive paths that pass CarriedAsWritten; otherwise the
    // destination page is shown again.
    if (D.empty() || A.empty() || !serverconfig::CarriedAsWritten(codepage::ToWide(D)) ||
        !serverconfig::CarriedAsWritten(codepage::ToWide(A))) {
        RefuseDestination();
        return;
    }
    // FullDrivePath keeps a trailing backslash only on a drive root, so after this D always ends
    // with exactly one.
    if (codepage::ToWide(D).back() != u'\\')
        D += "\\";
    // Every path the installation writes, known before anything is: the
    // list's lines and the files it does not name. A destination whose
    // deepest path would not fit is refused before anything is made.
    installfiles::ArchiveEntries entries;
    for (const Archive& a : archives) {
        // Each archive's entry names go to the list field that matches its resource; any
        // identifier not matched falls into dataRoot.
        std::vector<std::string>& names = a.resource == 1012   ? entries.server
                                          : a.resource == 1011 ? entries.www
                                          : a.resource == 1000 ? entries.languages
                                                               : entries.dataRoot;
        for (int i = 0; a.open && i < a.zip.Count(); ++i)
            names.push_back(a.zip.Name(i));
    }
    const std::vector<std::string> lines = installfiles::ListLines(D, A, entries);
    const std::string listPath = D + "\\TVQ-Editor\\InstalledFiles.txt";
    const std::string listTemp = D + "\\TVQ-Editor\\InstalledFiles.tmp";
    std::vector<std::string> written = lines;
    // Paths that ListLines does not produce but the installation still writes are added, so the
    // length check covers them as well.
    for (const char* unlisted : {"\\TVQ-Editor\\bin\\Uninstall.exe", "\\TVQ-Editor\\server\\conf\\httpd.conf",
                                 "\\TVQ-Editor\\InstalledFiles.tmp"})
        written.push_back(D + unlisted);
    written.push_back(A + "\\TVQ\\Editor\\installationConfig.txt");
    // Lengths are measured in UTF-16, and a longest path above kPathLimit refuses the destination
    // before any folder is made.
    if (installfiles::LongestPath(written, [](const std::string& s) { return codepage::ToWide(s); }) >
        installfiles::kPathLimit) {
        RefuseDestination();
        return;
    }
    // The form's edit now holds the normalised D, and later form steps that read DestPathED see
    // this value.
    Synchronize([&] { form_->DestPathED->SetText(D); });
    const AnsiString editorTop = D + "TVQ-Editor";
    const AnsiString dataTop = A + "\\TVQ";
    if (!ClearLinks(editorTop, editorTop)) {
        Fail("link, not followed", editorTop);
        ReportFailures();
        return;
    }
    if (!IsDirectory(editorTop) && !ForceDirectoryPath(editorTop)) {
        RefuseDestination();
        return;
    }
    if (Halted())
        return;

    // The list names, before the first file is unpacked, everything this
    // installation may put there and everything an earlier one put there,
    // so that a cancelled, failed or killed installation leaves nothing the
    // uninstall does not know. It replaces the earlier list only whole.
    if (!ClearLinks(editorTop, listPath) || !ClearLinks(editorTop, listTemp)) {
        Fail("link, not followed", listPath);
        ReportFailures();
        return;
    }
    {
        std::string earlier;
        {
            // A missing earlier list reads as an empty string, so only the new lines are written.
            std::ifstream in(WidePath(listPath), std::ios::binary);
            earlier.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The merged list goes to a temporary file that then replaces the list in one move, so the
        // list on disk is always either the earlier one or the complete merged one.
        std::ofstream list(WidePath(listTemp), std::ios::binary | std::ios::trunc);
        list << installfiles::ListText(installfiles::MergeLists(lines, installfiles::SplitList(earlier)));
        list.close();
        // A stream error or a failed move removes the temporary file and stops the run before any
        // entry is unpacked.
        if (!list || !MoveFileExW(WidePath(listTemp).c_str(), WidePath(listPath).c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(WidePath(listTemp).c_str());
            Fail("installed-files list", listPath);
            ReportFailures();
            return;
        }
    }

    int processed = 0;
    for (Archive& a : archives) {
        if (!a.open)
            continue;
        const std::string base = a.resource == 1010 ? A + "\\" : D + "\\TVQ-Editor\\";
        for (int i = 0; i < a.zip.Count(); ++i) {
            counter += 1;
            // With 400 entries in all, the 100th entry gives a progress of 25.
            const float progress = counter / total * 100;
            const std::string target = base + a.zip.Name(i);
            // Entries of resource 1010 are checked for links against the data tree under A, and
            // all others against the editor tree.
            if (!ClearLinks(a.resource == 1010 ? dataTop : editorTop, target)) {
                Fail("link, not followed", target);
            } else {
                const ZipReader::Result r = a.zip.Extract(i, WidePath(target));
                if (r != ZipReader::Result::Ok)
                    Fail(ZipResultText(r), target);
            }
            // processed counts every entry that was attempted, whether it failed or not.
            ++processed;
            Synchronize([&] {
                form_->Progress = progress;
                form_->UpdateProgressBar();
            });
            if (InstallerEntryHook != nullptr)
                InstallerEntryHook();
            // A cancel returns at once and leaves the current archive open. The files unpacked so
            // far are already named in the list.
            if (Halted())
                return;
        }
        a.zip.Close();
    }
    if (Halted())
        return;

    const std::string bin = D + "\\TVQ-Editor\\bin";
    if (!ClearLinks(editorTop, bin) || !ForceDirectoryPath(bin))
        Fail("folder", bin);
    const std::pair<const TMemoryStream*, std::string> programs[] = {{launcher.get(), bin + "\\Launcher.exe"},
                                                                      {uninstaller.get(), bin + "\\Uninstall.exe"}};
    for (const auto& [program, path] : programs) {
        if (!ClearLinks(editorTop, path)) {
            Fail("link, not followed", path);
            continue;
        }
        // An existing program file is kept, not overwritten.
        if (Exists(path))
            continue;  // an earlier copy is kept
        // A program missing from the resources arrives as a null stream and fails here.
        if (program == nullptr || !program->SaveToFile(path))
            Fail("program", path);
    }

    // Configuration runs only when every entry was handled, there was at least one entry, and
    // nothing failed. If the failure count is still 0 here, the shortfall is reported as
    // "archives".
    if (processed != static_cast<int>(total) || processed == 0 || failureCount_ > 0) {
        if (failureCount_ == 0)
            Fail("archives", "");
        ReportFailures();
        return;
    }
    if (Halted())
        return;

    ShowAction("Configuring...");
    // Each stays named as failed unless the step runs to its end.
    std::string failed = "httpd.conf";
    // Each step returns an empty string on success, or the name of what failed. The alias step
    // runs only after the config step has succeeded.
    Synchronize([&] { failed = form_->WriteServerConfig(); });
    if (failed.empty()) {
        failed = "InstallerLangConfig";
        Synchronize([&] { failed = form_->WriteServerAliases(); });
    }
    if (!failed.empty()) {
        Fail("server configuration", failed);
        ReportFailures();
        return;
    }
    if (Halted())
        return;

    const std::string launcherPath = bin + "\\Launcher.exe";
    // The machine-wide entry is tried first and the per-user one only when it fails. The run stops
    // only when both fail.
    if (!WriteUninstallEntry(HKEY_LOCAL_MACHINE, launcherPath, bin + "\\Uninstall.exe") &&
        !WriteUninstallEntry(HKEY_CURRENT_USER, launcherPath, bin + "\\Uninstall.exe")) {
        Fail("uninstall registry entry", kUninstallKey);
        ReportFailures();
        return;
    }

    const AnsiString desktop = GetSpecialFolderPath(CSIDL_DESKTOP);
    // Shortcut and folder creation results are not checked, so a folder that already exists does
    // no harm.
    CreateShortcut("", desktop + "\\TVQ Web Editor.lnk", launcherPath, "");
    const AnsiString programsFolder = GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
    CreateDirectoryA((programsFolder + "\\TVQ Printers").c_str(), nullptr);
    CreateDirectoryA((programsFolder + "\\TVQ Printers\\TVQ Web Editor").c_str(), nullptr);
    CreateShortcut("", programsFolder + "\\TVQ Printers\\TVQ Web Editor\\TVQ Web Editor.lnk", launcherPath, "");
    if (Halted())
        return;

    AnsiString language;
    int port = 0;
    Synchronize([&] {
        // When no language is selected, the record gets an empty language. The port is the one
        // WriteServerConfig chose.
        const int index = form_->LangCB->ItemIndex();
        language = index >= 0 ? form_->LangCB->Items().Strings(index) : AnsiString();
        port = form_->HttpPort;
    });
    const std::string recordPath = A + "\\TVQ\\Editor\\installationConfig.txt";
    if (!ClearLinks(dataTop, recordPath)) {
        Fail("link, not followed", recordPath);
        ReportFailures();
        return;
    }
    // The record is written in place, not through a temporary file. On a stream error the partial
    // file is deleted.
    std::ofstream record(recordPath, std::ios::binary | std::ios::trunc);
    record << serverconfig::RecordText(D, port, language);
    record.close();
    if (!record) {
        DeleteFileA(recordPath.c_str());
        Fail("installation record", recordPath);
        ReportFailures();
        return;
    }
    // Cleaning up on the main thread also switches the form to the finish page.
    Synchronize([&] { form_->CleanUpTempFiles(); });
}
