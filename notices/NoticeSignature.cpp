/*
 * Signs notice bodies and checks them, using a trailer line placed after the last '\n': the tag,
 * key id, expiry, notice id and base64 signature, each separated by one space. Sign and
 * SignatureHolds both build their bytes with SignedBytes, so the topic is covered by the signature
 * without being written into the payload. The checking side must therefore supply the same topic.
 * SplitSignedPayload takes a payload apart and sorts it as unsigned, malformed or signed.
 * SignatureHolds accepts only the signed form.
 */
#include "NoticeSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "NoticeKeys.h"

namespace {

constexpr std::string_view TrailerTag = "VMSIG1 ";
// These bytes go at the front of every signed byte string, with no length before them.
constexpr std::string_view SignedLabel = "vellumark notice signature 1";
constexpr std::size_t SignatureBytes = 64;
constexpr std::size_t MinNoticeIdLength = 16;
constexpr std::size_t MaxNoticeIdLength = 64;

// Writes eight bytes, most significant first, so 5 becomes 00 00 00 00 00 00 00 05.
void PutLength(std::string& anOut, std::uint64_t aValue) {
  for (int shift = 56; shift >= 0; shift -= 8) anOut.push_back(static_cast<char>((aValue >> shift) & 0xFF));
}

// The length prefix keeps field boundaries fixed, so the topic "ab" with key "c" signs different
// bytes from "a" with "bc".
void PutField(std::string& anOut, std::string_view aField) {
  PutLength(anOut, aField.size());
  anOut.append(aField);
}

// The next space-separated field of aRest, which loses it and the space behind it.
std::string_view TakeField(std::string_view& aRest) {
  // When there is no space, the whole rest is the field and aRest becomes empty; "k 12 n s" gives
  // "k" and leaves "12 n s".
  const std::size_t space = std::min(aRest.find(' '), aRest.size());
  const std::string_view field = aRest.substr(0, space);
  aRest.remove_prefix(std::min(space + 1, aRest.size()));
  return field;
}

struct TDigestContext {
  // This can be nullptr when allocation fails, so every user checks it before use.
  EVP_MD_CTX* Context = EVP_MD_CTX_new();
  ~TDigestContext() { EVP_MD_CTX_free(Context); }
};

}  // namespace

// Unlike key ids, notice ids are 16 to 64 characters and take no '.'.
bool IsNoticeId(std::string_view anId) {
  return anId.size() >= MinNoticeIdLength && anId.size() <= MaxNoticeIdLength &&
         std::all_of(anId.begin(), anId.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

std::string NewNoticeId() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random bytes for a notice id");
  // 16 bytes become 32 hex characters, which is within IsNoticeId's range.
  return QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex().toStdString();
}

TSignedPayload SplitSignedPayload(std::string_view aPayload) {
  TSignedPayload result;
  result.Body = aPayload;
  const std::size_t lineBreak = aPayload.rfind('\n');
  // Without a trailer, Body is the whole payload and Form keeps its default.
  if (lineBreak == std::string_view::npos) return result;
  std::string_view rest = aPayload.substr(lineBreak + 1);
  if (!rest.starts_with(TrailerTag)) return result;
  rest.remove_prefix(TrailerTag.size());
  // Once the tag is seen, the payload counts as malformed until every field passes, and Body still
  // holds the whole payload.
  result.Form = TSignedPayload::TForm::Malformed;
  TNoticeTrailer trailer;
  trailer.KeyId = TakeField(rest);
  const std::string_view expiry = TakeField(rest);
  trailer.NoticeId = TakeField(rest);
  // The signature is everything after the third space; a further space inside it makes the payload
  // malformed.
  trailer.Signature = rest;
  const auto [end, error] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), trailer.Expiry);
  // The whole field must be digits; "-0" would parse as 0 but is refused by the '-' test.
  const bool expiryRead = !expiry.empty() && error == std::errc() && end == expiry.data() + expiry.size() &&
                          expiry[0] != '-' && trailer.Expiry >= 0;
  if (!IsNoticeKeyId(trailer.KeyId) || !expiryRead || !IsNoticeId(trailer.NoticeId) || trailer.Signature.empty() ||
      trailer.Signature.find(' ') != std::string_view::npos)
    return result;
  result.Form = TSignedPayload::TForm::Signed;
  // The body excludes the '\n' and the trailer, so a body may itself contain line breaks.
  result.Body = aPayload.substr(0, lineBreak);
  result.Trailer = trailer;
  return result;
}

std::string SignedBytes(std::string_view aTopic, std::string_view aKeyId, std::int64_t anExpiry,
                        std::string_view aNoticeId, std::string_view aBody) {
  std::string bytes;
  bytes.reserve(SignedLabel.size() + aTopic.size() + aKeyId.size() + aNoticeId.size() + aBody.size() + 48);
  bytes.append(SignedLabel);
  PutField(bytes, aTopic);
  PutField(bytes, aKeyId);
  // The expiry has no length prefix because it is always eight bytes.
  PutLength(bytes, static_cast<std::uint64_t>(anExpiry));
  PutField(bytes, aNoticeId);
  PutField(bytes, aBody);
  return bytes;
}

// aKey is used as given; the trailer's key id enters only the signed bytes.
bool SignatureHolds(evp_pkey_st* aKey, std::string_view aTopic, const TSignedPayload& aPayload) {
  if (aPayload.Form != TSignedPayload::TForm::Signed) return false;
  const TNoticeTrailer& trailer = aPayload.Trailer;
  const auto signature = QByteArray::fromBase64Encoding(
      QByteArray(trailer.Signature.data(), static_cast<qsizetype>(trailer.Signature.size())),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!signature || signature.decoded.size() != static_cast<qsizetype>(SignatureBytes)) return false;
  const std::string signedBytes = SignedBytes(aTopic, trailer.KeyId, trailer.Expiry, trailer.NoticeId, aPayload.Body);
  TDigestContext digest;
  // Ed25519 takes no digest, so the digest argument is nullptr and the check is one-shot.
  if (digest.Context == nullptr || EVP_DigestVerifyInit(digest.Context, nullptr, nullptr, nullptr, aKey) != 1)
    return false;
  return EVP_DigestVerify(digest.Context, reinterpret_cast<const unsigned char*>(signature.decoded.constData()),
                          SignatureBytes, reinterpret_cast<const unsigned char*>(signedBytes.data()),
                          signedBytes.size()) == 1;
}

std::optional<TNoticeSigner> TNoticeSigner::FromPemFile(const std::string& aPath, std::string& anError) {
  std::FILE* file = std::fopen(aPath.c_str(), "rb");
  if (file == nullptr) {
    anError = "cannot read the signing key " + aPath;
    return std::nullopt;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  // The file is already closed here, and EVP_PKEY_free takes nullptr.
  if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    anError = aPath + " holds no Ed25519 private key in PEM form (openssl genpkey -algorithm ed25519)";
    return std::nullopt;
  }
  return TNoticeSigner(std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free));
}

// Throws std::runtime_error when signing fails. The payload reads back as signed only when aKeyId
// and aNoticeId pass IsNoticeKeyId and IsNoticeId, and anExpiry is not negative.
std::string TNoticeSigner::Sign(std::string_view aTopic, std::string_view aBody, std::string_view aKeyId,
                                std::int64_t anExpiry, std::string_view aNoticeId) const {
  const std::string signedBytes = SignedBytes(aTopic, aKeyId, anExpiry, aNoticeId, aBody);
  unsigned char signature[SignatureBytes];
  std::size_t length = sizeof signature;
  TDigestContext digest;
  if (digest.Context == nullptr || EVP_DigestSignInit(digest.Context, nullptr, nullptr, nullptr, FKey.get()) != 1 ||
      EVP_DigestSign(digest.Context, signature, &length, reinterpret_cast<const unsigned char*>(signedBytes.data()),
                     signedBytes.size()) != 1)
    throw std::runtime_error("signing the notice failed");
  std::string payload;
  payload.reserve(aBody.size() + 200);
  payload.append(aBody);
  // SplitSignedPayload looks for the last '\n', so this line break marks where the trailer begins.
  payload += '\n';
  payload.append(TrailerTag);
  payload.append(aKeyId);
  payload += ' ';
  payload += std::to_string(anExpiry);
  payload += ' ';
  payload.append(aNoticeId);
  payload += ' ';
  // length is 64 after signing, which gives 88 base64 characters.
  payload += QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(length)).toBase64().toStdString();
  return payload;
}
