#pragma once
// The HTTP server's configuration as the Installer writes it: the carried
// template followed by the port, roots, logs, script alias and the five
// folder aliases; the web UI's language file; the installed-files list and
// the installation record; the port choice.

#include <string>
#include <string_view>
#include <vector>

namespace serverconfig {

// The largest request body the server passes to the CGI programs (1 MiB).
constexpr long kCgiBodyLimit = 1048576;

// Lines 1 to 20: port, roots, logs, pid file, the web UI folder, the CGI folder
// with its body limit.
// D is the installation folder (ending with a backslash), A the data root's
// parent, both in UTF-8, the encoding the server reads.
std::vector<std::string> ConfigLines(const std::string& D, const std::string& A, int port);
// The five folder aliases, seven lines each (A in UTF-8).
std::vector<std::string> AliasLines(const std::string& A);
// Whether a path can stand between the double quotes of a configuration line
// as written: no '"', no "${" (the server puts a variable's value there), no
// "[" or "]" (a `<Directory>` section reads them as a pattern; "*" and "?"
// no Windows name holds), no line break or other control character, no
// unpaired surrogate.
bool CarriedAsWritten(std::u16string_view path);
// The UTF-8 form of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string Utf8(std::u16string_view text);
// The template, then CR LF and a line per appended line; no final break.
std::string ConfigText(std::string_view templateText, const std::vector<std::string>& appended);
// One line, the language name, ended by CR LF.
std::string LangConfigText(const std::string& languageName);
// The installation record: D, the port, the language name, each ended by CR LF.
std::string RecordText(const std::string& D, int port, const std::string& languageName);

// Whether a TCP socket can be bound to port on all interfaces.
bool IsPortFree(int port);
// The first port from first up that is free; -1 when none up to 65535 is.
int FindFreePort(int first);
// 80 when free, else the first free port from 5000; -1 when none.
int ChoosePort();

}  // namespace serverconfig
