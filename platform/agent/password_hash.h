// Passwords as the agent keeps them: PBKDF2-HMAC-SHA256 over a random salt.
// The clear text is never stored; a log-on is checked by hashing the given
// password with the stored salt and comparing in constant time.
#pragma once

#include <string>

namespace qxagent {

struct PasswordHash {
    std::string salt;  // random bytes
    std::string hash;  // derived key bytes
    int iterations = 0;
};

enum { PASSWORD_SALT_BYTES = 16, PASSWORD_HASH_BYTES = 32, PASSWORD_ITERATIONS = 100000 };

// A fresh salt and the hash of `password`; -1 when no random salt or no
// hash could be made (the output is then unchanged).
int hashPassword(const std::string& password, PasswordHash* out, int iterations = PASSWORD_ITERATIONS);

// True when `password` hashes to the stored hash.
bool verifyPassword(const std::string& password, const PasswordHash& stored);

// `count` bytes from the system's cryptographic generator; -1 when it fails.
int randomBytes(size_t count, std::string* out);

// The bytes as lower-case hex digits, two a byte.
std::string hexOf(const std::string& bytes);

// A new unguessable id (session tickets): 32 lower-case hex digits, or ""
// when no randomness is available.
std::string randomTicket();

}  // namespace qxagent
