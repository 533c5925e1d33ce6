/*
 * Test helpers. CoreTempDir makes a fresh folder under the system temporary directory on
 * construction and removes it and its contents on destruction. ScopedEnv sets or unsets an
 * environment variable and restores its earlier state when it goes. Copying is deleted in both, so
 * the cleanup runs only once.
 */
#pragma once
// Temporary folder for one test, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

class CoreTempDir {
public:
  CoreTempDir() {
    // mkdtemp fills in the XXXXXX in place, so it is given the string's writable buffer; on
    // failure the constructor throws instead of handing out a folder that does not exist.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tvq-core-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~CoreTempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  CoreTempDir(const CoreTempDir&) = delete;
  CoreTempDir& operator=(const CoreTempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }

private:
  std::string path_;
};

// Sets an environment variable for the life of the object and restores it after.
class ScopedEnv {
public:
  // A null value unsets the variable. The old value is recorded only when the variable existed, so
  // the destructor either puts it back or unsets it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};
