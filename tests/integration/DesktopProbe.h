// TDesktopProbe: a client probe set up as the notice program sets up its own client:
// a persistent session (Clean false) under a fixed identifier, keep-alive 10 s, and the
// notice topic subscribed at QoS 2 at every accepted login. The grants are recorded.
#pragma once

#include <string>
#include <vector>

#include "ClientProbe.h"

class TDesktopProbe : public TClientProbe {
 public:
  TDesktopProbe(std::uint16_t aPort, const std::string& anID, std::string aTopic = "/velum")
      : TClientProbe(aPort), Topic(std::move(aTopic)) {
    Client->SetClientID(anID);
    Client->SetClean(false);
    Client->SetMaxRetries(8);
    Client->SetRetryTime(60);
    Client->OnOnline = [this] {
      ++Onlines;
      Client->Subscribe(Topic, qtEXACTLY_ONCE);
    };
    Client->OnSubscribed = [this](const std::string&, TMQTTQOSType aGranted) { Grants.push_back(aGranted); };
  }

  bool WaitGrants(std::size_t aCount, std::chrono::milliseconds aLimit = std::chrono::seconds(10)) {
    return TestSupport::WaitUntil([&] { return Grants.size() >= aCount; }, aLimit);
  }
  // How many received messages carry aMessage as their payload.
  std::size_t CountReceived(const std::string& aMessage) const {
    return static_cast<std::size_t>(std::count_if(Received.begin(), Received.end(),
                                                  [&](const TReceived& r) { return r.Message == aMessage; }));
  }

  const std::string Topic;
  std::vector<TMQTTQOSType> Grants;
};
