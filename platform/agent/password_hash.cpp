/*
 * Makes and checks salted password hashes, and supplies random bytes and hex text for ids.
 * hashPassword draws a salt with randomBytes and passes it to derive; verifyPassword runs derive
 * again with the stored salt and iteration count, so salt, hash and count must be kept together.
 */
#include "password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace qxagent {

namespace {

int derive(const std::string& password, const std::string& salt, int iterations, std::string* out) {
    if (iterations <= 0) return -1;
    unsigned char key[PASSWORD_HASH_BYTES];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof key, key) != 1)
        return -1;
    out->assign(reinterpret_cast<const char*>(key), sizeof key);
    OPENSSL_cleanse(key, sizeof key);
    return 0;
}

}  // namespace

int randomBytes(size_t count, std::string* out) {
    // Filled apart and swapped in on success, so a failure leaves the caller's string as it was.
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(count)) != 1) return -1;
    out->swap(bytes);
    return 0;
}

std::string hexOf(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // The unsigned b keeps both indexes within 0 to 15; byte 0xa7 gives "a7".
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

std::string randomTicket() {
    std::string bytes;
    if (randomBytes(16, &bytes) != 0) return std::string();
    return hexOf(bytes);
}

int hashPassword(const std::string& password, PasswordHash* out, int iterations) {
    PasswordHash made;
    made.iterations = iterations;
    if (randomBytes(PASSWORD_SALT_BYTES, &made.salt) != 0) return -1;
    if (derive(password, made.salt, iterations, &made.hash) != 0) return -1;
    *out = made;
    return 0;
}

bool verifyPassword(const std::string& password, const PasswordHash& stored) {
    std::string hash;
    // The length is checked first because the comparison reads 32 bytes of both strings; a default
    // record, with its empty hash, is refused here.
    if (stored.hash.size() != PASSWORD_HASH_BYTES || derive(password, stored.salt, stored.iterations, &hash) != 0)
        return false;
    return CRYPTO_memcmp(hash.data(), stored.hash.data(), hash.size()) == 0;
}

}  // namespace qxagent
