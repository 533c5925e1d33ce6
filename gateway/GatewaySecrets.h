// Secrets the gateway needs (the printers' SSH password, the calibration access
// code), kept in "etc/var/GatewaySecrets.xml" under the data root instead of in
// the program. A missing file, element or attribute gives the built-in default;
// a file that does not parse gives the default too. Values are never logged.
#pragma once

#include <string>

// The data root's secrets file.
std::string GatewaySecretsFile();

// Attribute `attribute` of the first element `element` below the root
// "TVQ_GatewaySecrets", or `fallback`.
std::string GatewaySecret(const char* element, const char* attribute,
                          const std::string& fallback);
