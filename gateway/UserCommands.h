// The users and groups files and the password hash of the web editor's users.
#pragma once

#include <string>

// The stored password hash: MD5 of the strongest group's id, "_" and the
// password, as 32 lower-case hexadecimal digits.
std::string PasswordHash(const std::string& groupId, const std::string& password);
