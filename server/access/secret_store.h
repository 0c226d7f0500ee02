#pragma once

#include <string>
#include <vector>

// Passwords are kept recoverable (the challenge-response login needs them)
// but sealed with AES-256-GCM under the server's key file. The user's name
// and zone are bound in as associated data, so a sealed value cannot be
// moved to another account.
class SecretStore {
public:
    // Creates a new random key file (mode 0600); fails if it exists.
    static int createKeyFile(const std::string& path, std::string& error);
    // Writes a key file (mode 0600) holding key, the content of another
    // server's key file; fails if it exists or key has not a key's size.
    static int installKeyFile(const std::string& path, const std::string& key, std::string& error);
    // Loads the key; refuses a key file readable by group or others.
    static int load(const std::string& path, SecretStore& store, std::string& error);

    std::vector<unsigned char> seal(const std::string& secret, const std::string& account) const;
    // 0 and the secret, or CAT_PASSWORD_ENCODING_ERROR for a value that does
    // not open with this key and account.
    int open(const std::vector<unsigned char>& sealed, const std::string& account, std::string& secret) const;

    // HMAC-SHA256 of message under a key derived from the zone's key for
    // one purpose, so no other use of the key can produce it. Empty when no
    // key is loaded.
    std::vector<unsigned char> authenticate(const std::string& purpose, const std::string& message) const;

private:
    std::vector<unsigned char> key_;
};
