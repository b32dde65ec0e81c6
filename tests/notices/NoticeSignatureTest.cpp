// Signed notices: the verdict of the verifier on genuine, tampered, foreign, expired,
// replayed and unsigned notices; the reading of the key list; and the promise that a
// desktop without keys reads a signed notice exactly as the unsigned one.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include "Notice.h"
#include "NoticeKeys.h"
#include "NoticeSignature.h"
#include "NoticeVerifier.h"

namespace {

// Now is the fixed clock every Check receives, and Expiry lies one hour after it. The Expired case
// signs with an expiry equal to Now and expects Expired, so a notice whose expiry equals the
// current time is not shown.
constexpr std::int64_t Now = 1'800'000'000;
constexpr std::int64_t Expiry = Now + 3600;
// The topic is covered by the signature along with the body. The TamperedTopic case changes it to
// "/velum/other" and expects BadSignature.
const std::string Topic = "/velum";
// The tampering cases rewrite "22:00" in this body, so it must appear here. Replaced needs its
// search text to be present.
const std::string Body = R"({"title":"Maintenance","content":"22:00","ismore":true,"url":"https://example.com/"})";

// A fresh Ed25519 key: its PEM file (as openssl genpkey writes it) and its public half in base64.
struct TTestKey {
  std::string PemPath;
  // This is the raw public key of 32 bytes in base64, the form a key list entry carries after
  // "id=".
  std::string PublicBase64;
};

// Builds a key that exists only for the test run. The private half goes into an unencrypted PEM
// file for TNoticeSigner::FromPemFile, and the public half goes into memory for the key list.
TTestKey MakeKey(const QTemporaryDir& aDir, const std::string& aName) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) throw std::runtime_error("no Ed25519 key");
  TTestKey made{aDir.filePath(QString::fromStdString(aName + ".pem")).toStdString(), {}};
  std::FILE* file = std::fopen(made.PemPath.c_str(), "wb");
  // With no cipher and no passphrase, the PEM is written in the clear, so FromPemFile can load it
  // without a password.
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  // The length is both input and output: it enters as the size of the buffer and leaves as the
  // number of bytes written, which is 32 for Ed25519.
  EVP_PKEY_get_raw_public_key(key, raw, &length);
  made.PublicBase64 = QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(length)).toBase64().toStdString();
  EVP_PKEY_free(key);
  return made;
}

// Throws with the loader's own error text, so a key that fails to load shows its cause in the test
// output instead of a bare failure.
TNoticeSigner Signer(const TTestKey& aKey) {
  std::string error;
  auto signer = TNoticeSigner::FromPemFile(aKey.PemPath, error);
  if (!signer) throw std::runtime_error(error);
  return *signer;
}

// Throws with the parser's error text. An empty list reads as zero keys rather than failing (see
// EmptyListGivesNoKeys).
std::vector<TNoticeKey> Keys(const std::string& aList) {
  std::string error;
  auto keys = ParseNoticeKeys(aList, error);
  if (!keys) throw std::runtime_error(error);
  return *keys;
}

// Replaces the first aFrom in aText by aTo.
std::string Replaced(std::string aText, const std::string& aFrom, const std::string& aTo) {
  // Precondition: aFrom must occur in aText. If find returns npos, std::string::replace throws
  // std::out_of_range.
  aText.replace(aText.find(aFrom), aFrom.size(), aTo);
  return aText;
}

class NoticeSignatureFixture : public testing::Test {
 public:
  // Runs once before the first test of each suite built on this fixture, including the derived
  // parameterised suites. The three keys are therefore generated once per suite, not once per
  // test.
  static void SetUpTestSuite() {
    Dir = new QTemporaryDir;
    First = new TTestKey(MakeKey(*Dir, "first"));
    Second = new TTestKey(MakeKey(*Dir, "second"));
    Stranger = new TTestKey(MakeKey(*Dir, "stranger"));
  }
  // Dir is deleted last. Deleting the QTemporaryDir removes the folder together with every PEM
  // file written into it.
  static void TearDownTestSuite() {
    delete First;
    delete Second;
    delete Stranger;
    delete Dir;
  }
  // Gives "k1=<First>;k2=<Second>". Stranger's key is deliberately absent, so its signatures come
  // from a key the verifier does not know.
  static std::string KeyList() { return "k1=" + First->PublicBase64 + ";k2=" + Second->PublicBase64; }

  // Made once for the suite: key generation is the slow part.
  static inline QTemporaryDir* Dir = nullptr;
  static inline TTestKey* First = nullptr;
  static inline TTestKey* Second = nullptr;
  static inline TTestKey* Stranger = nullptr;
};

// One received notice: made from a genuine one signed with k1, changed by the case.
struct TReceived {
  std::string Topic;
  std::string Payload;
};

struct TVerdictCase {
  const char* Name;
  // Builds the notice the verifier receives, usually by altering the genuine one. Cases that need
  // a differently signed notice ignore the argument.
  std::function<TReceived(const TReceived& aGenuine)> Make;
  TNoticeCheck Expected;
};

// Google Test prints a parameter through PrintTo, so listings and failures show the case's name,
// not its bytes.
void PrintTo(const TVerdictCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class NoticeVerdict : public NoticeSignatureFixture, public testing::WithParamInterface<TVerdictCase> {};

// Each run signs under a fresh notice id and builds a fresh verifier. No id remembered from
// another case can turn a Shown into Replayed.
TEST_P(NoticeVerdict, VerifierJudgesTheReceivedNotice) {
  const std::string noticeId = NewNoticeId();
  const TReceived genuine{Topic, Signer(*First).Sign(Topic, Body, "k1", Expiry, noticeId)};
  TNoticeVerifier verifier(Keys(KeyList()));
  const TReceived received = GetParam().Make(genuine);
  // Comparing the text forms makes a failure print readable verdict names, and the received
  // payload is streamed for inspection.
  EXPECT_EQ(NoticeCheckText(verifier.Check(received.Topic, received.Payload, Now)), NoticeCheckText(GetParam().Expected))
      << received.Payload;
}

// Signs the shared body under the given key id with a new notice id each time. The key id need not
// belong to aKey, which the forged cases rely on.
TReceived SignedBy(const TTestKey& aKey, const std::string& anId, std::int64_t anExpiry) {
  return {Topic, Signer(aKey).Sign(Topic, Body, anId, anExpiry, NewNoticeId())};
}

// Each lambda dereferences the fixture's static key pointers only when the test body calls Make,
// after SetUpTestSuite has set them. The cases use the trailer as a last line beginning "VMSIG1
// <key id> ", holding the expiry, then the notice id, and ending in the signature. A last line
// that is anything else, even an empty line after the trailer, reads as Unsigned. A VMSIG1 line
// that cannot be parsed is MalformedTrailer. An unlisted key id gives UnknownKey, but a wrong key
// under a listed id gives BadSignature.
INSTANTIATE_TEST_SUITE_P(
    Table, NoticeVerdict,
    testing::Values(
        TVerdictCase{"GenuineNoticeIsShown", [](const TReceived& g) { return g; }, TNoticeCheck::Shown},
        TVerdictCase{"SecondKeyOfTheListIsAccepted",
                     [](const TReceived&) { return SignedBy(*NoticeSignatureFixture::Second, "k2", Expiry); },
                     TNoticeCheck::Shown},
        TVerdictCase{"TamperedPayload",
                     [](const TReceived& g) { return TReceived{g.Topic, Replaced(g.Payload, "22:00", "23:00")}; },
                     TNoticeCheck::BadSignature},
        TVerdictCase{"TamperedTopic", [](const TReceived& g) { return TReceived{"/velum/other", g.Payload}; },
                     TNoticeCheck::BadSignature},
        TVerdictCase{"TamperedExpiry",
                     [](const TReceived& g) {
                       // Moving the expiry one day later gives BadSignature, not a notice that
                       // lives longer. This shows the expiry is part of the signed text.
                       return TReceived{g.Topic, Replaced(g.Payload, std::to_string(Expiry), std::to_string(Expiry + 86400))};
                     },
                     TNoticeCheck::BadSignature},
        TVerdictCase{"TamperedNoticeId",
                     [](const TReceived& g) {
                       // Finds the first character of the notice id: the start of the expiry's
                       // decimal text, plus its length, plus one separator. For example,
                       // 1800003600 has 10 digits, so the id begins 11 characters after the
                       // expiry's first digit. The body contains no such digits, so find lands in
                       // the trailer.
                       const std::size_t id = g.Payload.find(std::to_string(Expiry)) + std::to_string(Expiry).size() + 1;
                       std::string payload = g.Payload;
                       // Swapping between 'a' and 'b' always changes the character, whatever it
                       // was.
                       payload[id] = payload[id] == 'a' ? 'b' : 'a';
                       // The tampered payload keeps the original topic, so only the altered id can
                       // cause the BadSignature verdict.
                       return TReceived{g.Topic, payload};
                     },
                     TNoticeCheck::BadSignature},
        TVerdictCase{"KeyIdOfTheOtherListedKey",
                     [](const TReceived& g) { return TReceived{g.Topic, Replaced(g.Payload, "VMSIG1 k1 ", "VMSIG1 k2 ")}; },
                     TNoticeCheck::BadSignature},
        TVerdictCase{"SignatureNotBase64",
                     [](const TReceived& g) { return TReceived{g.Topic, g.Payload.substr(0, g.Payload.size() - 4) + "!!!!"}; },
                     TNoticeCheck::BadSignature},
        TVerdictCase{"UnknownKey",
                     [](const TReceived&) { return SignedBy(*NoticeSignatureFixture::Stranger, "k3", Expiry); },
                     TNoticeCheck::UnknownKey},
        TVerdictCase{"UnlistedKeyUnderAListedId",
                     [](const TReceived&) { return SignedBy(*NoticeSignatureFixture::Stranger, "k1", Expiry); },
                     TNoticeCheck::BadSignature},
        TVerdictCase{"Expired", [](const TReceived&) { return SignedBy(*NoticeSignatureFixture::First, "k1", Now); },
                     TNoticeCheck::Expired},
        TVerdictCase{"NoTrailer", [](const TReceived&) { return TReceived{Topic, Body}; }, TNoticeCheck::Unsigned},
        TVerdictCase{"LastLineIsNoTrailer", [](const TReceived&) { return TReceived{Topic, Body + "\nsigned: yes"}; },
                     TNoticeCheck::Unsigned},
        TVerdictCase{"GarbageTrailer", [](const TReceived&) { return TReceived{Topic, Body + "\nVMSIG1 garbage"}; },
                     TNoticeCheck::MalformedTrailer},
        TVerdictCase{"TrailerWithNegativeExpiry",
                     [](const TReceived& g) { return TReceived{g.Topic, Replaced(g.Payload, std::to_string(Expiry), "-5")}; },
                     TNoticeCheck::MalformedTrailer},
        TVerdictCase{"TrailerWithShortNoticeId",
                     [](const TReceived&) {
                       // The signer still produces a trailer with the five-character id "short".
                       // The verifier classes it as MalformedTrailer before any signature check.
                       return TReceived{Topic, Signer(*NoticeSignatureFixture::First).Sign(Topic, Body, "k1", Expiry, "short")};
                     },
                     TNoticeCheck::MalformedTrailer},
        TVerdictCase{"TrailerFollowedByALineBreak", [](const TReceived& g) { return TReceived{g.Topic, g.Payload + "\n"}; },
                     TNoticeCheck::Unsigned}),
    [](const testing::TestParamInfo<TVerdictCase>& info) { return std::string(info.param.Name); });

// Replay is judged by notice id. The same payload one second later is Replayed, while a new
// signature with a new id on identical topic and body is Shown.
TEST_F(NoticeSignatureFixture, ReplayedNoticeIsDroppedAndAnotherIdStillShown) {
  TNoticeVerifier verifier(Keys(KeyList()));
  const std::string payload = Signer(*First).Sign(Topic, Body, "k1", Expiry, NewNoticeId());
  EXPECT_EQ(verifier.Check(Topic, payload, Now), TNoticeCheck::Shown);
  EXPECT_EQ(verifier.Check(Topic, payload, Now + 1), TNoticeCheck::Replayed);
  EXPECT_EQ(verifier.Check(Topic, Signer(*First).Sign(Topic, Body, "k1", Expiry, NewNoticeId()), Now),
            TNoticeCheck::Shown);
}

// The id is remembered only once a notice passes. A tampered copy rejected as BadSignature does
// not block the genuine notice carrying the same id.
TEST_F(NoticeSignatureFixture, DroppedNoticeLeavesItsIdFreeForTheGenuineOne) {
  TNoticeVerifier verifier(Keys(KeyList()));
  const std::string id = NewNoticeId();
  const std::string genuine = Signer(*First).Sign(Topic, Body, "k1", Expiry, id);
  EXPECT_EQ(verifier.Check(Topic, Replaced(genuine, "22:00", "23:00"), Now), TNoticeCheck::BadSignature);
  EXPECT_EQ(verifier.Check(Topic, genuine, Now), TNoticeCheck::Shown);
}

// With a memory of two ids, showing three notices forgets the first. The two later ones then read
// as Replayed, and the first reads as Shown again. The first is checked last because showing it
// stores its id once more.
TEST_F(NoticeSignatureFixture, RememberedIdsAreBoundedOldestForgottenFirst) {
  TNoticeVerifier verifier(Keys(KeyList()), 2);
  std::vector<std::string> sent;
  for (int index = 0; index < 3; ++index) {
    sent.push_back(Signer(*First).Sign(Topic, Body, "k1", Expiry, NewNoticeId()));
    ASSERT_EQ(verifier.Check(Topic, sent.back(), Now), TNoticeCheck::Shown);
  }
  EXPECT_EQ(verifier.Check(Topic, sent[2], Now), TNoticeCheck::Replayed);
  EXPECT_EQ(verifier.Check(Topic, sent[1], Now), TNoticeCheck::Replayed);
  EXPECT_EQ(verifier.Check(Topic, sent[0], Now), TNoticeCheck::Shown);
}

// With no keys, nothing is judged. Plain text, a garbage trailer, an already expired signed notice
// (Now - 10) and the same signed payload twice all read as Shown.
TEST_F(NoticeSignatureFixture, WithoutKeysEveryNoticeIsShown) {
  TNoticeVerifier verifier(Keys(""));
  EXPECT_FALSE(verifier.HasKeys());
  const std::string signedOnce = Signer(*First).Sign(Topic, Body, "k1", Now - 10, NewNoticeId());
  for (const std::string& payload : {Body, Body + "\nVMSIG1 garbage", signedOnce, signedOnce})
    EXPECT_EQ(verifier.Check(Topic, payload, Now), TNoticeCheck::Shown) << payload;
}

TEST_F(NoticeSignatureFixture, ReaderWithoutKeysReadsSignedNoticeAsTheUnsigned) {
  for (const QByteArray& codePage : {QByteArray("UTF-8"), QByteArray("GBK")}) {
    const std::string payload = Signer(*Second).Sign(Topic, Body, "k2", Expiry, NewNoticeId());
    const auto plain = ReadNoticePayload(Body, codePage);
    const auto signedNotice = ReadNoticePayload(payload, codePage);
    ASSERT_TRUE(plain && signedNotice) << codePage.constData();
    EXPECT_EQ(signedNotice->Title, plain->Title);
    EXPECT_EQ(signedNotice->Content, plain->Content);
    EXPECT_EQ(signedNotice->IsMore, plain->IsMore);
    EXPECT_EQ(signedNotice->Url, plain->Url);
    EXPECT_EQ(plain->Content, QStringLiteral("22:00"));
  }
}

// Both a PEM that holds no private key and a path with no file are refused. In each case the error
// names the path.
TEST_F(NoticeSignatureFixture, SignerRefusesAFileWithoutAnEd25519PrivateKey) {
  const std::string notPem = Dir->filePath("not.pem").toStdString();
  std::FILE* file = std::fopen(notPem.c_str(), "wb");
  // Writes a block labelled as a public key, so the file holds no private key for the signer to
  // load.
  std::fputs("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n", file);
  std::fclose(file);
  for (const std::string& path : {notPem, Dir->filePath("missing.pem").toStdString()}) {
    std::string error;
    EXPECT_FALSE(TNoticeSigner::FromPemFile(path, error).has_value()) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

struct TKeyListCase {
  const char* Name;
  std::string List;  // "$1" and "$2" stand for the base64 of two genuine public keys
  std::string Error;  // empty: the list reads; otherwise a part of the error text
  // This is the expected number of keys, checked only when Error is empty.
  std::size_t Keys = 0;
};

void PrintTo(const TKeyListCase& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class NoticeKeyList : public NoticeSignatureFixture, public testing::WithParamInterface<TKeyListCase> {};

TEST_P(NoticeKeyList, ReadsTheListOrSaysWhatIsWrong) {
  std::string list = GetParam().List;
  // Only the first "$1" and the first "$2" are replaced; every list in the table uses each mark at
  // most once.
  for (const auto& [mark, key] : {std::pair{"$1", First}, std::pair{"$2", Second}})
    if (const auto at = list.find(mark); at != std::string::npos) list.replace(at, 2, key->PublicBase64);
  std::string error;
  const auto keys = ParseNoticeKeys(list, error);
  if (GetParam().Error.empty()) {
    ASSERT_TRUE(keys.has_value()) << error;
    EXPECT_EQ(keys->size(), GetParam().Keys);
  } else {
    EXPECT_FALSE(keys.has_value());
    // The error is matched by substring, so each case fixes only the significant part of the
    // message.
    EXPECT_NE(error.find(GetParam().Error), std::string::npos) << error;
  }
}

// Entries are numbered from 1 in the errors. Whitespace around entries and around '=' is trimmed.
// A blank list reads as no keys, but an empty entry anywhere, including after a trailing ';', is
// an error. "AAAA" decodes to 3 bytes, not the 32 a key needs, so it is refused by length rather
// than as bad base64.
INSTANTIATE_TEST_SUITE_P(
    Table, NoticeKeyList,
    testing::Values(TKeyListCase{"TwoKeys", "k1=$1;k2=$2", "", 2},
                    TKeyListCase{"WhiteSpaceAroundEntries", " k1 = $1 ; k2=$2\n", "", 2},
                    TKeyListCase{"EmptyListGivesNoKeys", "", "", 0},
                    TKeyListCase{"BlankListGivesNoKeys", "  ", "", 0},
                    TKeyListCase{"EntryWithoutEquals", "k1=$1;k2", "notice key 2: no '='"},
                    TKeyListCase{"EmptyEntry", "k1=$1;;k2=$2", "notice key 2: empty entry"},
                    TKeyListCase{"TrailingSemicolon", "k1=$1;", "notice key 2: empty entry"},
                    TKeyListCase{"EmptyKeyId", "=$1", "key id '' is not"},
                    TKeyListCase{"KeyIdWithSpace", "key one=$1", "key id 'key one' is not"},
                    TKeyListCase{"DuplicateKeyId", "k1=$1;k1=$2", "'k1' appears twice"},
                    TKeyListCase{"KeyNotBase64", "k1=not*base64", "(k1): the key is not base64"},
                    TKeyListCase{"EmptyKey", "k1=", "(k1): the key is not base64"},
                    TKeyListCase{"KeyOfWrongLength", "k1=AAAA", "(k1): the key has 3 bytes"}),
    [](const testing::TestParamInfo<TKeyListCase>& info) { return std::string(info.param.Name); });

}  // namespace
