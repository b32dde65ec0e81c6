// A RabbitMQ node locked down by deploy/rabbitmq/lock-down: guest removed, anonymous MQTT
// logins off, the desktop account reads the notice topic only and the publisher writes it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "DesktopProbe.h"
#include "Processes.h"
#include "RabbitMQ.h"
#include "TempFolder.h"

using namespace std::chrono_literals;

namespace {

// These strings are written into the files passed to lock-down and are also used to log in, so
// both uses must match.
const std::string PublisherPassword = "publisher-secret";
const std::string DesktopPassword = "desktop-secret";

// One locked node for every test here, started by the first: a node takes seconds to start.
TestSupport::TRabbitMQ& LockedNode() {
  static TestSupport::TRabbitMQ node({.AllowAnonymous = false});
  // The lambda runs once, on the first call, and its result is kept. A failed lock-down is
  // reported once, and every later call still fails through the EXPECT_TRUE below.
  static const bool locked = [] {
    // The temporary folder, and with it the password files, exists only while the lambda runs.
    // Each std::ofstream temporary is closed at the end of its statement, so the files are
    // complete before lock-down starts.
    const TestSupport::TTempFolder secrets("vellumark-lockdown");
    const std::string publisher = secrets.Path() + "/publisher", desktop = secrets.Path() + "/desktop";
    std::ofstream(publisher) << PublisherPassword;
    std::ofstream(desktop) << DesktopPassword;
    // Debian's rabbitmqctl on the PATH becomes the user rabbitmq, with that user's home and cookie.
    const auto result = node.RunBeside({"RABBITMQCTL=/usr/lib/rabbitmq/bin/rabbitmqctl",
                                        VELLUMARK_DEPLOY_DIR "/rabbitmq/lock-down", publisher, desktop});
    // ADD_FAILURE records the failure but does not return, so the script's output and error text
    // are shown.
    if (result.ExitCode != 0) ADD_FAILURE() << "lock-down failed: " << result.Out << result.Err;
    return result.ExitCode == 0;
  }();
  EXPECT_TRUE(locked);
  return node;
}

class RabbitMQLockdownTest : public ::testing::Test {
 protected:
  // Starting the node here keeps its slow start out of the first test's timed waits.
  static void SetUpTestSuite() { LockedNode(); }

  // The probe is returned inactive, so a caller can set handlers before calling Activate.
  static std::unique_ptr<TDesktopProbe> Desktop(const std::string& anID, const std::string& aUser,
                                                const std::string& aPassword) {
    auto desktop = std::make_unique<TDesktopProbe>(LockedNode().Port(), anID);
    desktop->Client->SetUsername(aUser);
    desktop->Client->SetPassword(aPassword);
    return desktop;
  }
  static TestSupport::TProcessResult Publish(const std::string& aUser, const std::string& aPassword,
                                             const std::string& aPayload) {
    return TestSupport::MosquittoPub(LockedNode().Port(), "/velum", aPayload, 1, false, {"-u", aUser, "-P", aPassword});
  }
};

TEST_F(RabbitMQLockdownTest, OnlyThePublisherPutsANoticeOnTheDesktop) {
  auto desktop = Desktop("vm-locked-desktop", "vellumark-desktop", DesktopPassword);
  desktop->Client->Activate(true);
  ASSERT_TRUE(desktop->WaitGrants(1)) << LockedNode().Log();
  // A grant below qtReserved3 is a QoS level rather than a refusal, so the desktop account may
  // read the topic.
  ASSERT_LT(desktop->Grants[0], qtReserved3);

  const std::string forged = R"({"title":"forged","content":"c"})";
  // The exit code is not checked because the node may refuse or silently drop this publish; only
  // the desktop's receipt matters.
  Publish("vellumark-desktop", DesktopPassword, forged);
  const std::string real = R"({"title":"real","content":"c"})";
  const auto published = Publish("vellumark-publisher", PublisherPassword, real);
  ASSERT_EQ(published.ExitCode, 0) << published.Err;
  // The forged notice is counted only after the real one has arrived, which gives the node time to
  // have routed the forged one as well.
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return desktop->CountReceived(real) == 1; }, 10s)) << LockedNode().Log();
  EXPECT_EQ(desktop->CountReceived(forged), 0u);
}

struct TRefusedLogin {
  const char* Name;
  std::string User;
  std::string Password;
};

// Takes the shared locked node from the fixture and the login to try from the parameter.
class RabbitMQRefusedLoginTest : public RabbitMQLockdownTest, public ::testing::WithParamInterface<TRefusedLogin> {};

TEST_P(RabbitMQRefusedLoginTest, IsRefusedAndTold) {
  // The client identifier includes the case name, so every case uses its own.
  auto desktop = Desktop(std::string("vm-refused-") + GetParam().Name, GetParam().User, GetParam().Password);
  std::vector<std::uint8_t> refusals;
  desktop->Client->OnLoginRefused = [&](std::uint8_t aCode) { refusals.push_back(aCode); };
  desktop->Client->Activate(true);
  // The first refusal code is enough; its value is not checked.
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return !refusals.empty(); }, 20s)) << LockedNode().Log();
  EXPECT_EQ(desktop->Onlines, 0);
}

// The cases are no credentials at all, the removed guest account, and the desktop account with a
// wrong password; tests are named by Name.
INSTANTIATE_TEST_SUITE_P(Logins, RabbitMQRefusedLoginTest,
                         ::testing::Values(TRefusedLogin{"anonymous", "", ""},
                                           TRefusedLogin{"guest", "guest", "guest"},
                                           TRefusedLogin{"wrongPassword", "vellumark-desktop", "guess"}),
                         [](const ::testing::TestParamInfo<TRefusedLogin>& anInfo) {
                           return std::string(anInfo.param.Name);
                         });

}  // namespace
