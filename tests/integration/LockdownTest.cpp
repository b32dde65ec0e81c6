// The broker locked down as deploy/mosquitto ships it: only known accounts log in, the
// desktops' accounts only read the notice topic, and the publisher alone writes it. The
// desktop is the client through its Qt binding, logged in as the program logs in.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "DesktopProbe.h"
#include "Mosquitto.h"
#include "Processes.h"

using namespace std::chrono_literals;
using TestSupport::TMosquitto;
using TestSupport::TMosquittoOptions;

namespace {

const std::string Publisher = "vellumark-publisher";
const std::string PublisherPassword = "publisher-secret";
const std::string Desktop = "vellumark-desktop";
const std::string DesktopPassword = "desktop-secret";

// The shipped configuration and ACL, but for the two file paths of the deployer's machine: the
// fixture writes the password file and the ACL in its folder.
TMosquittoOptions LockedDown() {
  TMosquittoOptions options;
  options.Persistence = true;
  options.Users = {{Publisher, PublisherPassword}, {Desktop, DesktopPassword}};
  std::ifstream acl(VELLUMARK_DEPLOY_DIR "/mosquitto/vellumark.acl");
  for (std::string line; std::getline(acl, line);) options.Acl.push_back(line);
  std::ifstream shipped(VELLUMARK_DEPLOY_DIR "/mosquitto/vellumark.conf");
  for (std::string line; std::getline(shipped, line);) {
    if (line.rfind("password_file", 0) == 0 || line.rfind("acl_file", 0) == 0 || line.rfind("persistence ", 0) == 0)
      continue;
    options.ExtraConfig.push_back(line);
  }
  return options;
}

struct TAccount {
  const char* Name;
  std::string User;
  std::string Password;
  bool MayLogIn;
  bool MayPublish;
};

class LockdownTest : public ::testing::TestWithParam<TAccount> {
 protected:
  TMosquitto Broker{LockedDown()};

  std::unique_ptr<TDesktopProbe> DesktopOnline(const std::string& anID) {
    auto desktop = std::make_unique<TDesktopProbe>(Broker.Port(), anID);
    desktop->Client->SetUsername(Desktop);
    desktop->Client->SetPassword(DesktopPassword);
    desktop->Client->Activate(true);
    EXPECT_TRUE(desktop->WaitGrants(1)) << Broker.Log();
    return desktop;
  }

  TestSupport::TProcessResult PublishAs(const TAccount& anAccount, const std::string& aPayload) {
    std::vector<std::string> credentials;
    if (!anAccount.User.empty()) credentials = {"-u", anAccount.User, "-P", anAccount.Password};
    return TestSupport::MosquittoPub(Broker.Port(), "/velum", aPayload, 1, false, credentials);
  }
};

TEST_P(LockdownTest, OnlyThePublisherPutsANoticeOnTheDesktop) {
  const TAccount& account = GetParam();
  auto desktop = DesktopOnline("CIDlockdownDesktop1");
  const std::string payload = std::string("{\"title\":\"") + account.Name + "\",\"content\":\"c\"}";

  const auto published = PublishAs(account, payload);
  EXPECT_EQ(published.ExitCode == 0, account.MayLogIn) << published.Err;

  // A marker from the publisher follows: once it is in, anything before it would be too.
  const std::string marker = R"({"title":"marker","content":"c"})";
  ASSERT_EQ(PublishAs({"publisher", Publisher, PublisherPassword, true, true}, marker).ExitCode, 0);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return desktop->CountReceived(marker) == 1; }, 10s)) << Broker.Log();
  EXPECT_EQ(desktop->CountReceived(payload), account.MayPublish ? 1u : 0u) << Broker.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, LockdownTest,
    ::testing::Values(TAccount{"anonymous", "", "", false, false},
                      TAccount{"wrongPassword", Publisher, "guess", false, false},
                      TAccount{"desktop", Desktop, DesktopPassword, true, false},
                      TAccount{"publisher", Publisher, PublisherPassword, true, true}),
    [](const ::testing::TestParamInfo<TAccount>& anInfo) { return std::string(anInfo.param.Name); });

TEST(LockdownLogin, AnAnonymousDesktopIsRefusedAndTold) {
  TMosquitto broker{LockedDown()};
  TDesktopProbe desktop(broker.Port(), "CIDlockdownAnonymous");
  std::vector<std::uint8_t> refusals;
  desktop.Client->OnLoginRefused = [&](std::uint8_t aCode) { refusals.push_back(aCode); };
  desktop.Client->Activate(true);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return !refusals.empty(); }, 10s)) << broker.Log();
  EXPECT_EQ(refusals.front(), 5);  // not authorised
  EXPECT_EQ(desktop.Onlines, 0);
}

}  // namespace
