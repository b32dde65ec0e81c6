// NoticeSignature: the signature a notice carries, and the signing and checking of it.
// A signed payload is the notice's bytes exactly as they would go out unsigned, then a
// trailer line:
//
//   <notice bytes>\nVMSIG1 <key id> <expiry> <notice id> <signature>
//
// expiry in seconds since 1970 (UTC), the notice id 16 to 64 letters, digits, '_' or
// '-', the signature the base64 of the Ed25519 signature of SignedBytes(). The JSON
// reader stops after the first value, so a reader that knows no keys reads a signed
// notice exactly as the unsigned one. Ed25519 through OpenSSL's libcrypto; the
// protocol code never sees any of this.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

struct TNoticeTrailer {
  std::string_view KeyId;
  std::int64_t Expiry = 0;  // seconds since 1970, UTC
  std::string_view NoticeId;
  std::string_view Signature;  // base64 as written
};

// A payload taken apart: the notice bytes and, after the last line break, the trailer.
struct TSignedPayload {
  enum class TForm { Unsigned, Signed, Malformed };
  TForm Form = TForm::Unsigned;
  std::string_view Body;  // the bytes the signature covers; the whole payload when unsigned
  TNoticeTrailer Trailer;
};

// Unsigned: the last line does not start with "VMSIG1 "; Malformed: it does, but is not a trailer.
TSignedPayload SplitSignedPayload(std::string_view aPayload);

bool IsNoticeId(std::string_view anId);
// A fresh notice id: 32 hex digits from the system's random source.
std::string NewNoticeId();

// The bytes the signature covers: a fixed label, then topic, key id, expiry, notice
// id and notice bytes, each with its length, so no field can borrow from another.
std::string SignedBytes(std::string_view aTopic, std::string_view aKeyId, std::int64_t anExpiry,
                        std::string_view aNoticeId, std::string_view aBody);

// True when aSignature (base64) is aKey's Ed25519 signature of aTopic and aPayload's body and trailer fields.
bool SignatureHolds(evp_pkey_st* aKey, std::string_view aTopic, const TSignedPayload& aPayload);

// An Ed25519 private key that signs notices for the tool.
class TNoticeSigner {
 public:
  // Reads a PEM private key (as `openssl genpkey -algorithm ed25519` writes it); nullopt
  // with anError set when the file cannot be read or holds no Ed25519 private key.
  static std::optional<TNoticeSigner> FromPemFile(const std::string& aPath, std::string& anError);

  // aBody followed by its trailer, signed for aTopic with key id aKeyId.
  std::string Sign(std::string_view aTopic, std::string_view aBody, std::string_view aKeyId, std::int64_t anExpiry,
                   std::string_view aNoticeId) const;

 private:
  explicit TNoticeSigner(std::shared_ptr<evp_pkey_st> aKey) : FKey(std::move(aKey)) {}
  std::shared_ptr<evp_pkey_st> FKey;
};
