// vellumark-notify end to end: the program itself against a real mosquitto.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "EventWait.h"
#include "Mosquitto.h"
#include "Processes.h"
#include "TestBroker.h"

using namespace std::chrono_literals;
using TestSupport::MosquittoPub;
using TestSupport::MosquittoSubArgs;
using TestSupport::RunProcess;
using TestSupport::TChildProcess;
using TestSupport::TMosquitto;
using TestSupport::WaitUntil;

namespace {

// The build provides the path of the vellumark-notify binary under test.
const std::string Notify = VELLUMARK_NOTIFY_PATH;

// The port goes last, after the caller's arguments: Args({"listen"}, 1883) gives {Notify,
// "listen", "--port", "1883"}.
std::vector<std::string> Args(std::initializer_list<std::string> aArgs, std::uint16_t aPort) {
  std::vector<std::string> argv{Notify};
  argv.insert(argv.end(), aArgs.begin(), aArgs.end());
  argv.insert(argv.end(), {"--port", std::to_string(aPort)});
  return argv;
}

// Starts "listen" and waits for its "subscribed" line.
std::unique_ptr<TChildProcess> StartListener(std::uint16_t aPort, std::initializer_list<std::string> anArgs) {
  auto listener = std::make_unique<TChildProcess>(Args(anArgs, aPort));
  // Messages published after the "subscribed to " line are sure to reach the listener. On a
  // timeout, the listener's standard error is shown.
  EXPECT_TRUE(WaitUntil([&] { return listener->OutputSoFar().find("subscribed to ") != std::string::npos; }, 10s))
      << listener->Wait(0ms).Err;
  return listener;
}

// An Ed25519 key made by openssl as an operator would make it: the PEM file, owner-only,
// and the "id=BASE64" entry of its public half for --notice-keys.
struct TSigningKey {
  // Path of the owner-only private key in PEM form, as passed to --sign-key.
  std::string PemPath;
  // "id=BASE64" for --notice-keys; the id is the part before "=".
  std::string Entry;
};

TSigningKey MakeSigningKey(const QTemporaryDir& aDir, const std::string& anId) {
  const std::string pem = aDir.filePath(QString::fromStdString(anId + ".pem")).toStdString();
  const std::string der = pem + ".pub.der";
  // openssl writes the private key, and the next call exports its public half as DER beside it.
  EXPECT_EQ(RunProcess({"openssl", "genpkey", "-algorithm", "ed25519", "-out", pem}, 10s).ExitCode, 0);
  EXPECT_EQ(RunProcess({"openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER", "-out", der}, 10s).ExitCode, 0);
  ::chmod(pem.c_str(), 0600);
  std::ifstream in(der, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The DER of an Ed25519 public key ends with the 32 raw bytes.
  const std::string raw = bytes.str().substr(bytes.str().size() - 32);
  // 32 bytes encode to 44 base64 characters, so an entry reads "k1=" followed by 44 characters.
  return {pem, anId + "=" + QByteArray(raw.data(), 32).toBase64().toStdString()};
}

class NotifyQosTest : public ::testing::TestWithParam<int> {};

TEST_P(NotifyQosTest, SentNoticeIsPrintedByListenerWhichThenExits) {
  const std::string qos = std::to_string(GetParam());
  TMosquitto broker;
  // With --count 1 the listener exits after the first notice, so Wait below returns its whole
  // output.
  auto listener = StartListener(broker.Port(), {"listen", "--count", "1"});
  // The title holds quotes, the content holds a newline, and --more and --url are set, so the
  // listener's output shows how each field is escaped.
  const auto sent = RunProcess(Args({"send", "--qos", qos, "--title", "Maintenance \"tonight\"", "--content",
                                     "line one\nline two", "--more", "--url", "https://example.com/a?b=1", "--verbose"},
                                    broker.Port()),
                               15s);
  EXPECT_EQ(sent.ExitCode, 0) << sent.Err;
  // --verbose shows the client's monitor texts, the end of the QoS exchange among them.
  EXPECT_NE(sent.Out.find("mon: Connection ACCEPTED\n"), std::string::npos) << sent.Out;
  // The expected text is chosen by QoS. At QoS 0 there is no exchange to end, and the empty string
  // matches any output.
  const char* const exchangeEnd[] = {"", "mon: ACK Message 1 disposed of.\n", "mon: COMP Message 1 disposed of.\n"};
  EXPECT_NE(sent.Out.find(exchangeEnd[GetParam()]), std::string::npos) << sent.Out;
  const auto heard = listener->Wait(15s);
  EXPECT_EQ(heard.ExitCode, 0) << heard.Err;
  // The listener subscribes at QoS 2 by default and reports the QoS of the message as sent. Quotes
  // and newlines come out escaped, and ismore reads yes.
  EXPECT_EQ(heard.Out, "subscribed to /velum at QoS 2\n"
                       "topic=/velum qos=" + qos + " retained=no title=\"Maintenance \\\"tonight\\\"\" "
                       "content=\"line one\\nline two\" ismore=yes url=\"https://example.com/a?b=1\"\n");
}

INSTANTIATE_TEST_SUITE_P(EachQos, NotifyQosTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Qos" + std::to_string(info.param); });

TEST(NotifyToolTest, ListenerStopsAfterCountAndShowsRawAndRetainedMessages) {
  TMosquitto broker;
  // This retained message is stored before the listener subscribes, so it arrives first and is
  // flagged retained.
  ASSERT_EQ(MosquittoPub(broker.Port(), "vm/a", "old news", 1, true).ExitCode, 0);
  auto listener = StartListener(broker.Port(), {"listen", "--topic", "vm/#", "--qos", "1", "--count", "2"});
  ASSERT_EQ(MosquittoPub(broker.Port(), "vm/b", "plain text", 1).ExitCode, 0);
  // By the time this message arrives the listener has reached its count of two, so it must not be
  // printed.
  EXPECT_EQ(MosquittoPub(broker.Port(), "vm/c", "not shown", 1).ExitCode, 0);
  const auto heard = listener->Wait(15s);
  EXPECT_EQ(heard.ExitCode, 0) << heard.Err;
  // Payloads that are not notices are printed raw after "payload=".
  EXPECT_EQ(heard.Out, "subscribed to vm/# at QoS 1\n"
                       "topic=vm/a qos=1 retained=yes payload=old news\n"
                       "topic=vm/b qos=1 retained=no payload=plain text\n");
}

TEST(NotifyToolTest, ListenerWithKeysShowsSignedNoticesAndSaysWhyItDropsTheRest) {
  QTemporaryDir dir;
  // Three keys are made, but only the first two are listed for the listener, so the third signs
  // notices it cannot verify.
  const TSigningKey first = MakeSigningKey(dir, "k1");
  const TSigningKey second = MakeSigningKey(dir, "k2");
  const TSigningKey stranger = MakeSigningKey(dir, "k3");
  TMosquitto broker;
  // Entries in --notice-keys are separated by ";".
  auto listener =
      StartListener(broker.Port(), {"listen", "--qos", "1", "--count", "4", "--notice-keys", first.Entry + ";" + second.Entry});
  const auto sendSigned = [&](const TSigningKey& aKey, const std::string& aTitle) {
    // The key id is the first two characters of the entry, which works for the two-character ids
    // used here.
    const auto sent = RunProcess(Args({"send", "--qos", "1", "--title", aTitle, "--content", "c", "--sign-key",
                                       aKey.PemPath, "--key-id", aKey.Entry.substr(0, 2), "--valid-for", "10m"},
                                      broker.Port()),
                                 15s);
    EXPECT_EQ(sent.ExitCode, 0) << sent.Err;
  };
  // The order is k1, unsigned, k3, k2. Dropped messages count toward --count 4, so the listener
  // exits after the k2 notice.
  sendSigned(first, "by k1");
  ASSERT_EQ(MosquittoPub(broker.Port(), "/velum", R"({"title":"unsigned","content":"c"})", 1).ExitCode, 0);
  sendSigned(stranger, "by k3");
  sendSigned(second, "by k2");
  const auto heard = listener->Wait(15s);
  EXPECT_EQ(heard.ExitCode, 0) << heard.Err;
  // A dropped message is reported with its reason and no content, and the notices around it are
  // still shown in order.
  EXPECT_EQ(heard.Out, "subscribed to /velum at QoS 1\n"
                       "topic=/velum qos=1 retained=no title=\"by k1\" content=\"c\" ismore=no\n"
                       "dropped topic=/velum qos=1 retained=no reason=unsigned\n"
                       "dropped topic=/velum qos=1 retained=no reason=unknown key\n"
                       "topic=/velum qos=1 retained=no title=\"by k2\" content=\"c\" ismore=no\n");
}

TEST(NotifyToolTest, SigningKeyThatOthersMayReadIsRefused) {
  QTemporaryDir dir;
  const TSigningKey key = MakeSigningKey(dir, "k1");
  ::chmod(key.PemPath.c_str(), 0644);
  // No broker is running on this port, so exit code 2 shows the key file was refused while the
  // arguments were checked, before any connection.
  const auto r = RunProcess(Args({"send", "--title", "t", "--content", "c", "--sign-key", key.PemPath, "--key-id", "k1"},
                                 TestSupport::FreeLoopbackPort()),
                            10s);
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find("may be read by others (mode 0644); chmod 600"), std::string::npos) << r.Err;
}

TEST(NotifyToolTest, SendEncodesTheNoticeInTheGivenCodePage) {
  TMosquitto broker;
  // The fixed identifier lets the broker's log show when this subscriber is in place.
  TChildProcess sub(MosquittoSubArgs(broker.Port(), "/velum", 1, 1, {"-i", "vm-gbk"}));
  ASSERT_TRUE(WaitUntil([&] { return broker.LogContains("Sending SUBACK to vm-gbk"); }, 10s));
  const auto sent = RunProcess(Args({"send", "--qos", "1", "--codepage", "GBK", "--title", "你好", "--content", "世界"},
                                    broker.Port()),
                               15s);
  ASSERT_EQ(sent.ExitCode, 0) << sent.Err;
  // The JSON frame stays ASCII, but the title and content bytes must be in the requested code page
  // rather than UTF-8. ismore is false by default, and mosquitto_sub adds the newline.
  const std::string expected = "{\"title\":\"\xc4\xe3\xba\xc3\",\"content\":\"\xca\xc0\xbd\xe7\",\"ismore\":false}\n";
  const auto got = sub.Wait(10s);
  EXPECT_EQ(got.Out, expected) << "got  " << TestSupport::Hex(got.Out) << "\nwant " << TestSupport::Hex(expected);
}

struct TBadArguments {
  const char* Name;
  std::vector<std::string> Args;
};

void PrintTo(const TBadArguments& aCase, std::ostream* anOut) { *anOut << aCase.Name; }

class NotifyBadArgumentsTest : public ::testing::TestWithParam<TBadArguments> {};

TEST_P(NotifyBadArgumentsTest, ExitsWithUsageErrorAndAClearMessage) {
  std::vector<std::string> argv{Notify};
  // No --port is added here, so every case stands or falls on its own arguments.
  argv.insert(argv.end(), GetParam().Args.begin(), GetParam().Args.end());
  const auto r = RunProcess(argv, 10s);
  // Exit code 2 marks a usage error, as opposed to 1 for a failure at run time.
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find("vellumark-notify: "), std::string::npos) << r.Err;
  // Seeing no "terminate" in standard error shows the error was reported rather than ending the
  // program through an uncaught exception.
  EXPECT_EQ(r.Err.find("terminate"), std::string::npos) << r.Err;
}

// 65536 bytes is one past the 65535-byte MQTT string limit, and 24 bytes is one past MQTT 3.1's
// 23-byte client identifier limit. The two "NotUtf8" cases hold byte sequences that are not valid
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyBadArgumentsTest,
    ::testing::Values(TBadArguments{"NoCommand", {}}, TBadArguments{"UnknownCommand", {"shout"}},
                      TBadArguments{"UnknownOption", {"listen", "--loud"}},
                      TBadArguments{"QosOutOfRange", {"send", "--qos", "3", "--title", "t", "--content", "c"}},
                      TBadArguments{"PortNotANumber", {"listen", "--port", "http"}},
                      TBadArguments{"PortZero", {"listen", "--port", "0"}},
                      TBadArguments{"NegativeCount", {"listen", "--count", "-1"}},
                      TBadArguments{"MissingTitle", {"send", "--content", "c"}},
                      TBadArguments{"WildcardTopic", {"send", "--topic", "a/#", "--title", "t", "--content", "c"}},
                      TBadArguments{"UnencodableText", {"send", "--codepage", "ASCII", "--title", "你", "--content", "c"}},
                      TBadArguments{"TitleNotUtf8", {"send", "--title", "caf\xE9", "--content", "c"}},
                      TBadArguments{"ContentNotUtf8", {"send", "--title", "t", "--content", "\xC3("}},
                      TBadArguments{"UsernameOverTheStringLimit",
                                    {"send", "--username", std::string(65536, 'u'), "--title", "t", "--content", "c"}},
                      TBadArguments{"PasswordOverTheStringLimit",
                                    {"listen", "--username", "u", "--password", std::string(65536, 'p')}},
                      TBadArguments{"PasswordWithoutUsername", {"listen", "--password", "p"}},
                      TBadArguments{"PasswordFileWithoutUsername", {"send", "--title", "t", "--content", "c",
                                                                    "--password-file", "/dev/null"}},
                      TBadArguments{"PasswordFileMissing", {"listen", "--username", "u", "--password-file",
                                                            "/nonexistent/password"}},
                      TBadArguments{"SessionIdOverTwentyThreeBytes", {"listen", "--session", std::string(24, 's')}},
                      TBadArguments{"ListenUnknownCodePage", {"listen", "--codepage", "NO-SUCH-CHARSET"}},
                      TBadArguments{"MaxPacketSizeTooSmall", {"listen", "--max-packet-size", "4"}},
                      TBadArguments{"NoticeKeyOfWrongLength", {"listen", "--notice-keys", "k1=AAAA"}},
                      TBadArguments{"NoticeKeysNamingNoKey", {"listen", "--notice-keys", ""}},
                      TBadArguments{"KeyIdWithoutSigningKey", {"send", "--title", "t", "--content", "c", "--key-id", "k1"}},
                      TBadArguments{"SigningKeyWithoutKeyId",
                                    {"send", "--title", "t", "--content", "c", "--sign-key", "/nonexistent.pem"}},
                      TBadArguments{"SigningKeyMissing", {"send", "--title", "t", "--content", "c", "--sign-key",
                                                          "/nonexistent.pem", "--key-id", "k1"}},
                      TBadArguments{"ValidForNotADuration", {"send", "--title", "t", "--content", "c", "--sign-key",
                                                             "/nonexistent.pem", "--key-id", "k1", "--valid-for", "1w"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NotifyToolTest, HelpOfEachCommandListsItsOptionsAndSucceeds) {
  // Each command is paired with one option its help text must list.
  for (const auto& [command, option] : {std::pair{"listen", "--count"}, std::pair{"send", "--codepage"}}) {
    const auto r = RunProcess({Notify, command, "--help"}, 10s);
    EXPECT_EQ(r.ExitCode, 0) << command;
    EXPECT_NE(r.Out.find(std::string("Usage: vellumark-notify ") + command), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(option), std::string::npos) << r.Out;
  }
}

TEST(NotifyToolTest, UnreachableBrokerFailsWithinTheTimeout) {
  // Nothing listens on this port, so every connection attempt fails.
  const std::uint16_t port = TestSupport::FreeLoopbackPort();
  for (const auto& argv : {Args({"listen", "--timeout", "2"}, port),
                            Args({"send", "--timeout", "2", "--title", "t", "--content", "c"}, port)}) {
    // The outer limit of 20 s is far above the program's 2 s, so TimedOut false shows the program
    // stopped on its own.
    const auto r = RunProcess(argv, 20s);
    EXPECT_FALSE(r.TimedOut) << argv[1];
    // Exit code 1 is a failure at run time, not a usage error.
    EXPECT_EQ(r.ExitCode, 1) << argv[1] << ": " << r.Err;
    EXPECT_NE(r.Err.find("not reachable within 2 s"), std::string::npos) << r.Err;
  }
}

TEST(NotifyToolTest, BrokerThatTakesTheConnectionButNeverAnswersTheLoginIsNotCalledUnreachable) {
  TTestBroker broker;
  // The silent broker takes the TCP connection but never answers the login.
  broker.SetSilent(true);
  TChildProcess send(Args({"send", "--timeout", "2", "--title", "t", "--content", "c"}, broker.Port()));
  ASSERT_TRUE(WaitUntil([&] { return send.Finished(); }, 20s));
  const auto r = send.Wait(0ms);
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  // The text must name the silent login, not the unreachable case of the test before.
  EXPECT_EQ(r.Err, "vellumark-notify: broker 127.0.0.1:" + std::to_string(broker.Port()) +
                       " took the connection but did not answer the login within 2 s\n");
}

// The start of a scripted peer: it prints its port, accepts one connection and its login.
const std::string AcceptTheLogin = R"(
import socket, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
peer, _ = server.accept()
peer.recv(65536)
peer.sendall(b"\x20\x02\x00\x00")
)";

// A peer that accepts the login, reads one more packet and closes the connection.
const std::string CloseAfterOnePacket = AcceptTheLogin + R"(
peer.recv(65536)
peer.close()
time.sleep(10)
)";

TEST(NotifyToolTest, ConnectionClosedRightAfterThePacketIsToldAsSuch) {
  // A plain send fails on its PUBLISH. With --confirm, send subscribes first, as listen does, so
  // the close follows the SUBSCRIBE.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"send", "--qos", "1", "--title", "t", "--content", "c"},
       "closed the connection after the PUBLISH (the account may not publish to /velum)\n"},
      {{"send", "--qos", "0", "--title", "t", "--content", "c"},
       "closed the connection after the PUBLISH (the account may not publish to /velum)\n"},
      {{"send", "--confirm", "--title", "t", "--content", "c"},
       "closed the connection after the SUBSCRIBE (the account may not read /velum)\n"},
      {{"listen"}, "closed the connection after the SUBSCRIBE (the account may not read /velum)\n"},
  };
  for (const auto& [arguments, text] : cases) {
    // The scripted peer takes a single connection, so each case gets a fresh one.
    TChildProcess peer({"python3", "-c", CloseAfterOnePacket});
    // The peer's first line of output is the port it is bound to; stoi reads the number and stops
    // at the newline.
    ASSERT_TRUE(WaitUntil([&] { return peer.OutputSoFar().find('\n') != std::string::npos; }, 10s));
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(peer.OutputSoFar()));
    std::vector<std::string> argv{Notify};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--port", std::to_string(port), "--timeout", "5"});
    const auto r = RunProcess(argv, 15s);
    EXPECT_EQ(r.ExitCode, 1) << arguments[0] << ": " << r.Err;
    // The whole of standard error must be the single line with the reason.
    EXPECT_EQ(r.Err, "vellumark-notify: the broker 127.0.0.1:" + std::to_string(port) + " " + text) << arguments[0];
  }
}

// A peer that takes the login and then answers nothing, so that the client ends the connection; it
// answers the next one's login and every PINGREQ on it.
const std::string SilentThenAnswersPings = R"(
import socket, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(2)
print(server.getsockname()[1], flush=True)
first, _ = server.accept()
first.recv(65536)
first.sendall(b"\x20\x02\x00\x00")
second, _ = server.accept()
second.recv(65536)
second.sendall(b"\x20\x02\x00\x00")
second.settimeout(1)
end = time.time() + 40
while time.time() < end:
    try:
        data = second.recv(65536)
    except socket.timeout:
        continue
    if not data:
        break
    if b"\xc0\x00" in data:
        second.sendall(b"\xd0\x00")
)";

// At QoS 0 only a PINGRESP on the connection that carried the PUBLISH shows the broker read it: one
// on the next connection, which the notice never reached, is no proof.
TEST(NotifyToolTest, Qos0NoticeLostWithItsConnectionIsNotReportedAsSent) {
  TChildProcess peer({"python3", "-c", SilentThenAnswersPings});
  ASSERT_TRUE(WaitUntil([&] { return peer.OutputSoFar().find('\n') != std::string::npos; }, 10s));
  const auto port = static_cast<std::uint16_t>(std::stoi(peer.OutputSoFar()));
  // The silent connection ends 10 s after the PINGREQ, the next begins 5 to 7 s later and pings 7.5 s after that.
  const auto r = RunProcess(
      {Notify, "send", "--qos", "0", "--title", "t", "--content", "c", "--port", std::to_string(port), "--timeout", "30"},
      45s);
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  // The tool must time out rather than report the QoS 0 notice as sent.
  EXPECT_NE(r.Err.find("did not acknowledge the notice within 30 s"), std::string::npos) << r.Err;
}

// A peer that accepts the login and refuses the subscription (SUBACK 0x80), then holds the connection.
const std::string RefuseTheSubscription = AcceptTheLogin + R"(
subscribe = peer.recv(65536)
peer.sendall(b"\x90\x03" + subscribe[2:4] + b"\x80")
time.sleep(10)
)";

TEST(NotifyToolTest, ARefusedSubscriptionEndsTheListenerWithTheReason) {
  TChildProcess peer({"python3", "-c", RefuseTheSubscription});
  ASSERT_TRUE(WaitUntil([&] { return peer.OutputSoFar().find('\n') != std::string::npos; }, 10s));
  const auto port = static_cast<std::uint16_t>(std::stoi(peer.OutputSoFar()));
  // 10 s is enough because the refusal comes at once.
  const auto r = RunProcess(Args({"listen", "--qos", "1"}, port), 10s);
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  // A refused subscription must not print the "subscribed to" line.
  EXPECT_EQ(r.Out.find("subscribed to"), std::string::npos) << r.Out;
  EXPECT_NE(r.Err.find("vellumark-notify: the broker refused the subscription to /velum (the account may not read it)"),
            std::string::npos)
      << r.Err;
}

TEST(NotifyToolTest, RefusedLoginFailsWithTheBrokersAnswer) {
  TMosquitto broker(TestSupport::TMosquittoOptions{.AllowAnonymous = false, .Users = {{"alice", "s3cret"}}});
  // listen without credentials is refused by a broker that allows no anonymous logins.
  const auto refused = RunProcess(Args({"listen"}, broker.Port()), 15s);
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_NE(refused.Err.find("login refused: NOT AUTHORISED"), std::string::npos) << refused.Err;
  // The same broker accepts alice, so the refusal above came from the missing credentials.
  const auto allowed = RunProcess(
      Args({"send", "--username", "alice", "--password", "s3cret", "--title", "t", "--content", "c"}, broker.Port()), 15s);
  EXPECT_EQ(allowed.ExitCode, 0) << allowed.Err;
}

// Writes aText to a new file in aDir with aMode; returns its path.
std::string WriteFile(const QTemporaryDir& aDir, const std::string& aName, const std::string& aText, mode_t aMode) {
  const std::string path = aDir.filePath(QString::fromStdString(aName)).toStdString();
  // The unnamed stream is flushed and closed at the end of the statement, so the file is complete
  // before its mode is set.
  std::ofstream(path) << aText;
  ::chmod(path.c_str(), aMode);
  return path;
}

TEST(NotifyToolTest, PasswordComesFromAFileOrTheEnvironmentAndOnTheCommandLineOnlyWithAWarning) {
  TMosquitto broker(TestSupport::TMosquittoOptions{.AllowAnonymous = false, .Users = {{"alice", "s3cret"}}});
  QTemporaryDir dir;
  // The private file ends in a newline and must still give "s3cret". The shared file has none, so
  // both line endings are covered.
  const std::string privateFile = WriteFile(dir, "private", "s3cret\n", 0600);
  const std::string sharedFile = WriteFile(dir, "shared", "s3cret", 0644);
  const std::string wrongFile = WriteFile(dir, "wrong", "guess\n", 0600);
  struct TCase {
    const char* Name;
    std::vector<std::string> Options;
    std::string Environment;  // VELLUMARK_PASSWORD; empty: unset
    int ExitCode;
    const char* Err;  // a part of standard error; empty: nothing on it
  };
  // In FileBeforeEnvironment the file holds the right password and the environment a wrong one;
  // the login succeeds only if the file wins.
  const TCase cases[] = {
      {"PrivateFile", {"--password-file", privateFile}, "", 0, ""},
      {"SharedFileWarns", {"--password-file", sharedFile}, "", 0, "may be read by others; chmod 600"},
      {"WrongPasswordInFile", {"--password-file", wrongFile}, "", 1, "login refused"},
      {"Environment", {}, "s3cret", 0, ""},
      {"FileBeforeEnvironment", {"--password-file", privateFile}, "guess", 0, ""},
      {"CommandLineWarns", {"--password", "s3cret"}, "", 0, "--password shows the password to every user"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> argv = Args({"send", "--username", "alice", "--title", "t", "--content", "c"}, broker.Port());
    argv.insert(argv.end(), c.Options.begin(), c.Options.end());
    // The variable is unset for cases without it, so a value from the test's own environment
    // cannot leak into the child.
    if (c.Environment.empty()) {
      ::unsetenv("VELLUMARK_PASSWORD");
    } else {
      ::setenv("VELLUMARK_PASSWORD", c.Environment.c_str(), 1);
    }
    // RunProcess starts the child with the environment as set just above.
    const auto r = RunProcess(argv, 15s);
    ::unsetenv("VELLUMARK_PASSWORD");
    EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Name << ": " << r.Err;
    // An empty Err in a case means standard error must stay empty.
    if (*c.Err == '\0') {
      EXPECT_EQ(r.Err, "") << c.Name;
    } else {
      EXPECT_NE(r.Err.find(c.Err), std::string::npos) << c.Name << ": " << r.Err;
    }
  }
}

// alice may publish and read the notice topic, bob may only read it, carol may only publish.
TestSupport::TMosquittoOptions ThreeAccounts() {
  // The ACL lines are in mosquitto's acl_file form, where "user" starts an account's block and
  // each "topic" line under it grants access.
  return {.AllowAnonymous = false,
          .Users = {{"alice", "a"}, {"bob", "b"}, {"carol", "c"}},
          .Acl = {"user alice", "topic readwrite /velum", "user bob", "topic read /velum", "user carol",
                  "topic write /velum"}};
}

TEST(NotifyToolTest, ConfirmSucceedsOnlyWhenTheOwnCopyComesBack) {
  TMosquitto broker(ThreeAccounts());
  // Each password is the first letter of the user name, matching ThreeAccounts.
  const auto send = [&](const std::string& aUser, int aQos, bool aConfirm) {
    std::vector<std::string> argv = Args({"send", "--qos", std::to_string(aQos), "--username", aUser, "--title", "t",
                                          "--content", "c", "--timeout", "3"},
                                         broker.Port());
    if (aConfirm) argv.push_back("--confirm");
    ::setenv("VELLUMARK_PASSWORD", aUser.substr(0, 1).c_str(), 1);
    auto r = RunProcess(argv, 15s);
    ::unsetenv("VELLUMARK_PASSWORD");
    return r;
  };
  // This is the exact text for a notice that was published but never came back before the 3 s
  // timeout.
  const std::string notDelivered =
      "vellumark-notify: the broker took the notice but did not deliver it within 3 s (the account may not publish "
      "to /velum, or not read it)\n";
  for (const int qos : {0, 1, 2}) {
    const auto allowed = send("alice", qos, true);
    EXPECT_EQ(allowed.ExitCode, 0) << "QoS " << qos << ": " << allowed.Err;
    // mosquitto takes a denied PUBLISH and drops it, and at times closes the connection then.
    const auto mayNotPublish = send("bob", qos, true);
    EXPECT_EQ(mayNotPublish.ExitCode, 1) << "QoS " << qos << ": " << mayNotPublish.Err;
    EXPECT_NE(mayNotPublish.Err.find("the account may not publish to /velum"), std::string::npos)
        << "QoS " << qos << ": " << mayNotPublish.Err;
    // carol may publish but not read, so with --confirm her own copy never comes back and the send
    // fails.
    const auto mayNotRead = send("carol", qos, true);
    EXPECT_EQ(mayNotRead.ExitCode, 1) << "QoS " << qos << ": " << mayNotRead.Err;
    EXPECT_EQ(mayNotRead.Err, notDelivered) << "QoS " << qos;
  }
  // Without --confirm the broker's acknowledgement is all that is asked for.
  const auto unconfirmed = send("carol", 1, false);
  // Without --confirm, carol's send succeeds on the broker's acknowledgement even though nothing
  // can be delivered back to her.
  EXPECT_EQ(unconfirmed.ExitCode, 0) << unconfirmed.Err;
}

TEST(NotifyToolTest, CommandsLogInWithACleanSessionAndAFreshIdentifierUnlessASessionIsAsked) {
  TMosquitto broker;
  ASSERT_EQ(RunProcess(Args({"send", "--title", "t", "--content", "c"}, broker.Port()), 15s).ExitCode, 0);
  ASSERT_EQ(RunProcess(Args({"send", "--title", "t", "--content", "c"}, broker.Port()), 15s).ExitCode, 0);
  const std::string log = broker.Log();
  // The tool's identifiers begin "vmn-", and the broker logs each login as " as <id> (...)".
  const auto first = log.find(" as vmn-");
  ASSERT_NE(first, std::string::npos) << log;
  // c1 in the broker log means the tool asked for a clean session.
  EXPECT_NE(log.find(" (p1, c1, ", first), std::string::npos) << log;
  const auto second = log.find(" as vmn-", first + 1);
  ASSERT_NE(second, std::string::npos) << log;
  // " as vmn-" is 8 characters, so these 24 characters compare the first 16 that follow it. If
  // they differ, the two sends used different identifiers.
  EXPECT_NE(log.substr(first, 24), log.substr(second, 24)) << log;

  // A kept session holds what arrives while its listener is away.
  auto away = StartListener(broker.Port(), {"listen", "--session", "vm-desk-1", "--qos", "1", "--count", "1"});
  // With --session the listener logs in under that identifier and keeps its session (c0).
  EXPECT_TRUE(broker.LogContains(" as vm-desk-1 (p1, c0, ")) << broker.Log();
  ASSERT_EQ(MosquittoPub(broker.Port(), "/velum", "first", 1).ExitCode, 0);
  // The first message meets the listener's count of one, so it exits and leaves its kept session
  // behind.
  ASSERT_EQ(away->Wait(15s).ExitCode, 0);
  // This message is published while no listener is connected, so the broker queues it for the kept
  // session.
  ASSERT_EQ(MosquittoPub(broker.Port(), "/velum", "while away", 1).ExitCode, 0);
  // A listener returning under the same session identifier must get the queued message.
  const auto back = RunProcess(Args({"listen", "--session", "vm-desk-1", "--qos", "1", "--count", "1"}, broker.Port()), 15s);
  EXPECT_EQ(back.ExitCode, 0) << back.Err;
  EXPECT_NE(back.Out.find("payload=while away\n"), std::string::npos) << back.Out;
}

TEST(NotifyToolTest, RefusedPublishFailsAtOnceWithItsReason) {
  TMosquitto broker;
  // A topic of 70000 characters is over the 65535-byte MQTT string limit, so the publish cannot be
  // encoded.
  const auto r = RunProcess(Args({"send", "--topic", std::string(70000, 't'), "--title", "t", "--content", "c",
                                  "--timeout", "30"},
                                 broker.Port()),
                            20s);
  // The 20 s outer limit is below the program's own 30 s, so finishing in time shows the failure
  // came at once and not on timeout.
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find("too large for MQTT"), std::string::npos) << r.Err;
  // The reason is reported on a single line of standard error.
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
}

TEST(NotifyToolTest, MessageOverTheMaximumIsSkippedAndTheNextOneShown) {
  TMosquitto broker;
  // --verbose makes the listener report the message it skips.
  auto listener = StartListener(broker.Port(), {"listen", "--topic", "big/#", "--qos", "1", "--count", "1",
                                                "--max-packet-size", "1000", "--verbose"});
  ASSERT_EQ(MosquittoPub(broker.Port(), "big/one", std::string(5000, 'x'), 1).ExitCode, 0);
  ASSERT_EQ(MosquittoPub(broker.Port(), "big/two", "small", 1).ExitCode, 0);
  const auto heard = listener->Wait(15s);
  EXPECT_EQ(heard.ExitCode, 0) << heard.Err;
  // The 5014 bytes come from a remaining length of 2 + 7 + 2 + 5000 = 5011 (topic length,
  // "big/one", packet id, payload), plus 1 header byte and 2 length bytes.
  EXPECT_NE(heard.Out.find("skipped: 5014 bytes, over the maximum packet size of 1000"), std::string::npos)
      << heard.Out;
  // No part of the skipped payload may reach the output.
  EXPECT_EQ(heard.Out.find("xxxxx"), std::string::npos);
  // The small message after the skipped one is shown, and it meets the count of one.
  EXPECT_NE(heard.Out.find("topic=big/two qos=1 retained=no payload=small\n"), std::string::npos) << heard.Out;
}

}  // namespace
