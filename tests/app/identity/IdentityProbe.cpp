// identity_probe: another copy of the notice client, in a process of its own, for tests.
//
//   identity_probe <folder> [<broker port>]
//
// Claims the client identifier kept in <folder> and prints "<identifier> kept" or
// "<identifier> fresh". Given a port, it then logs in to 127.0.0.1:<port> with a persistent
// session and subscribes "/velum" at QoS 2 on every login, printing "online" at each login
// and "notice <payload>" for each message. It holds the identifier until it ends: by itself
// after 120 s, or sooner when the test kills it.
#include <QCoreApplication>
#include <QTimer>

#include <iostream>
#include <memory>
#include <string>

#include "ClientIdentity.h"
#include "MQTTQtClient.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: identity_probe <folder> [<broker port>]\n";
    return 2;
  }
  const TClientIdentity identity(QString::fromLocal8Bit(argv[1]));
  std::cout << identity.ClientID() << (identity.Kept() ? " kept" : " fresh") << std::endl;

  std::unique_ptr<TMQTTClient> client;
  if (argc == 3) {
    client = NewQtMQTTClient();
    client->SetHost("127.0.0.1");
    client->SetPort(static_cast<std::uint16_t>(std::stoi(argv[2])));
    client->SetClientID(identity.ClientID());
    client->SetKeepAlive(10);
    client->SetClean(false);
    client->OnOnline = [&client] {
      std::cout << "online" << std::endl;
      client->Subscribe("/velum", qtEXACTLY_ONCE);
    };
    client->OnMsg = [](const std::string&, const std::string& aMessage, TMQTTQOSType, bool) {
      std::cout << "notice " << aMessage << std::endl;
    };
    client->Activate(true);
  }
  QTimer::singleShot(120000, &app, &QCoreApplication::quit);
  return QCoreApplication::exec();
}
