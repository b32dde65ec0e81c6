/*
 * Reads a list of Ed25519 public keys written as "id=BASE64" entries separated by ';'. Each entry
 * is trimmed, split at its first '=', and its id and key are checked in turn. The first fault
 * stops the reading and fills anError with the entry's 1-based number. Each accepted key is held
 * in a shared_ptr that frees it with EVP_PKEY_free.
 */
#include "NoticeKeys.h"

#include <openssl/evp.h>

#include <QByteArray>

#include <algorithm>

namespace {

constexpr std::size_t MaxKeyIdLength = 32;
constexpr qsizetype PublicKeyBytes = 32;

std::string_view Trimmed(std::string_view aText) {
  const auto first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // Once a non-blank character exists, find_last_not_of cannot be npos; for " ab " first is 1,
  // last is 2, and the length is 2 - 1 + 1 = 2.
  return aText.substr(first, aText.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool IsNoticeKeyId(std::string_view anId) {
  return !anId.empty() && anId.size() <= MaxKeyIdLength && std::all_of(anId.begin(), anId.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::optional<std::vector<TNoticeKey>> ParseNoticeKeys(std::string_view aList, std::string& anError) {
  std::vector<TNoticeKey> keys;
  // Only a blank list gives no keys without an error; an empty entry anywhere else, such as after
  // a trailing ';', is reported as a fault.
  if (Trimmed(aList).empty()) return keys;
  std::size_t number = 0;
  // The condition allows start == size, so "a=K;" reads a second, empty entry; after the last
  // entry end is size and start becomes size + 1, which ends the loop.
  for (std::size_t start = 0; start <= aList.size(); ++number) {
    const std::size_t end = std::min(aList.find(';', start), aList.size());
    const std::string_view entry = Trimmed(aList.substr(start, end - start));
    start = end + 1;
    const std::string where = "notice key " + std::to_string(number + 1);
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      anError = where + (entry.empty() ? ": empty entry" : ": no '=' between key id and key");
      return std::nullopt;
    }
    const std::string id(Trimmed(entry.substr(0, equals)));
    if (!IsNoticeKeyId(id)) {
      anError = where + ": key id '" + id + "' is not 1 to 32 letters, digits, '_', '-' or '.'";
      return std::nullopt;
    }
    // The search runs over the keys accepted so far and compares ids exactly, so "A" and "a" are
    // different ids.
    if (std::any_of(keys.begin(), keys.end(), [&](const TNoticeKey& aKey) { return aKey.Id == id; })) {
      anError = where + ": key id '" + id + "' appears twice";
      return std::nullopt;
    }
    const std::string_view text = Trimmed(entry.substr(equals + 1));
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // An empty key decodes without an error, so it is reported here as not base64 rather than as a
    // key of 0 bytes.
    if (!decoded || text.empty()) {
      anError = where + " (" + id + "): the key is not base64";
      return std::nullopt;
    }
    if (decoded.decoded.size() != PublicKeyBytes) {
      anError = where + " (" + id + "): the key has " + std::to_string(decoded.decoded.size()) +
                " bytes, an Ed25519 public key 32";
      return std::nullopt;
    }
    // OpenSSL builds the key from the 32 raw bytes and gives nullptr when they are refused.
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(decoded.decoded.constData()),
                                                static_cast<std::size_t>(PublicKeyBytes));
    if (key == nullptr) {
      anError = where + " (" + id + "): not an Ed25519 public key";
      return std::nullopt;
    }
    // Copies of the vector share each key, and the key is freed when its last holder goes.
    keys.push_back({id, std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free)});
  }
  return keys;
}
