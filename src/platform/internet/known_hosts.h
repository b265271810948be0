#pragma once

// What an OpenSSH known_hosts file says of a server's host key, beyond what the library
// checks: the keys marked @revoked, and the types of key listed for a host.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twsupport::platform::known_hosts {

// The type named at the start of an SSH public key blob ("ssh-rsa", "ssh-ed25519", ...);
// "" when the blob does not begin with one.
std::string KeyType(const std::string& blob);

// True when a line of `text` marked "@revoked" holds the key `blob` (the raw public key
// blob), whatever hosts the line names: a revoked key is never to be taken.
bool IsRevoked(const std::string& text, const std::string& blob);

// The key types of the unmarked lines of `text` that name `host` on `port` (22 names the
// host alone, any other port "[host]:port"): plain names, "*" and "?" patterns, "!"
// negations and hashed names ("|1|salt|hash"). Each type once, in the order first seen.
std::vector<std::string> ListedTypes(const std::string& text, const std::string& host, int port);

// The name that hashed known_hosts lines hash for `host` on `port`.
std::string LookupName(const std::string& host, int port);

// What hashed names need, from each system's own crypto library: standard base64 with its
// padding (false for anything else), and HMAC-SHA1 (nothing when the library fails).
bool DecodeBase64(std::string_view in, std::string& out);
std::optional<std::string> HmacSha1(std::string_view key, std::string_view data);

}  // namespace twsupport::platform::known_hosts
