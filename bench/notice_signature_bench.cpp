// What checking a notice's signature costs a desktop, beside what reading the same
// notice already costs it (ReadNoticePayload, UTF-8): a small notice and one of 1 MiB.
// Each check is of a distinct genuine notice, so every one runs the whole way (trailer,
// key, Ed25519, expiry, replay memory). Prints a table and ends with one RESULT line.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Notice.h"
#include "NoticeKeys.h"
#include "NoticeSignature.h"
#include "NoticeVerifier.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr std::int64_t Now = 1'800'000'000;
const std::string Topic = "/velum";

struct TFigures {
  double CheckUs;
  double ReadUs;
};

// Signs every notice before any timing starts, each with a fresh NewNoticeId, so no check is
// turned away by the replay memory and signing cost stays out of both figures.
TFigures Measure(const TNoticeSigner& aSigner, const std::string& aKeyList, const std::string& aBody, int aRounds) {
  std::vector<std::string> payloads;
  for (int round = 0; round < aRounds; ++round)
    payloads.push_back(aSigner.Sign(Topic, aBody, "k1", Now + 3600, NewNoticeId()));
  std::string error;
  // One verifier serves every round, so its replay memory grows across the loop, as it would over
  // a desktop's run.
  TNoticeVerifier verifier(*ParseNoticeKeys(aKeyList, error));

  const auto checkStart = TClock::now();
  int shown = 0;
  // Only a Shown result counts; any other outcome is reported after both loops but does not stop
  // the run.
  for (const std::string& payload : payloads) shown += verifier.Check(Topic, payload, Now) == TNoticeCheck::Shown;
  const auto checkEnd = TClock::now();
  int read = 0;
  // Reads the same signed payloads, so both loops see identical bytes.
  for (const std::string& payload : payloads) read += ReadNoticePayload(payload, "UTF-8").has_value();
  const auto readEnd = TClock::now();
  if (shown != aRounds || read != aRounds) std::fprintf(stderr, "shown %d, read %d of %d\n", shown, read, aRounds);
  // Turns a whole span into microseconds per notice: 100 ms over 2000 rounds gives 50 us.
  const auto micros = [aRounds](auto aSpan) {
    return std::chrono::duration<double, std::micro>(aSpan).count() / aRounds;
  };
  // The read span starts at checkEnd, so the two spans share no work and leave no gap.
  return {micros(checkEnd - checkStart), micros(readEnd - checkEnd)};
}

}  // namespace

int main() {
  QTemporaryDir dir;
  // The key goes to a PEM file inside the temporary directory because the signer is only loaded
  // from a file; the directory is removed when it goes out of scope.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  const std::string pem = dir.filePath("notice.pem").toStdString();
  std::FILE* file = std::fopen(pem.c_str(), "wb");
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &length);
  EVP_PKEY_free(key);
  // The key list names the public key "k1", the same identifier Measure signs with, so the
  // verifier can find it.
  const std::string keyList =
      "k1=" + QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(length)).toBase64().toStdString();
  std::string error;
  const auto signer = TNoticeSigner::FromPemFile(pem, error);
  if (!signer) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  const std::string small = R"({"title":"系统通知","content":"今晚 22:00 维护","ismore":true,"url":"https://example.com/"})";
  const std::string large = R"({"title":"big","content":")" + std::string(1 << 20, 'x') + R"(","ismore":false})";
  const TFigures smallFigures = Measure(*signer, keyList, small, 2000);
  // The 1 MiB body runs far fewer rounds than the small one.
  const TFigures largeFigures = Measure(*signer, keyList, large, 20);

  std::printf("%-16s %10s %14s %14s %8s\n", "notice", "bytes", "check us", "read us", "ratio");
  std::printf("%-16s %10zu %14.1f %14.1f %8.2f\n", "small", small.size(), smallFigures.CheckUs, smallFigures.ReadUs,
              smallFigures.CheckUs / smallFigures.ReadUs);
  std::printf("%-16s %10zu %14.1f %14.1f %8.2f\n", "1 MiB", large.size(), largeFigures.CheckUs, largeFigures.ReadUs,
              largeFigures.CheckUs / largeFigures.ReadUs);
  std::printf("RESULT check_small_us=%.1f read_small_us=%.1f ratio_small=%.2f check_1mib_us=%.1f read_1mib_us=%.1f "
              "ratio_1mib=%.2f\n",
              smallFigures.CheckUs, smallFigures.ReadUs, smallFigures.CheckUs / smallFigures.ReadUs,
              largeFigures.CheckUs, largeFigures.ReadUs, largeFigures.CheckUs / largeFigures.ReadUs);
  return 0;
}
