/*
 * Builds the driver's paths from $TVQ_SYSROOT and writes single lines into existing driver files.
 * When the device node is a folder, each line written successfully is also appended to a journal
 * file beside its target.
 */
#include "DriverFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Files.h"

namespace {

void AppendToJournal(const std::string& path, const std::string& line) {
  const int fd = open((path + ".journal").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0660);
  // A journal that cannot be opened is skipped, and so is a link at its name (O_NOFOLLOW).
  if (fd < 0) return;
  (void)WriteAll(fd, line);
  close(fd);
}

}  // namespace

std::string SysRoot() {
  const char* value = std::getenv("TVQ_SYSROOT");
  return value ? std::string(value) : std::string();
}

std::string DriverDeviceNode() { return SysRoot() + "/dev/tvq_phead0"; }

bool DriverStandIn() {
  struct stat st;
  return stat(DriverDeviceNode().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DriverFileExists(const std::string& path) { return FileExists(path); }

bool WriteDriverFile(const std::string& path, const std::string& text) {
  // No O_CREAT: a driver file that is not there is not made.
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string line = text + "\n";
  bool ok = WriteAll(fd, line);
  if (close(fd) != 0) ok = false;
  // The journal gets the line only when both the write and the close succeeded.
  if (ok && DriverStandIn()) AppendToJournal(path, line);
  return ok;
}
