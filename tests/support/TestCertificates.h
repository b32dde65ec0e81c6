// TTestCertificates: authorities and broker certificates for TLS tests, made with the openssl
// command in a fresh temporary folder that is removed with the object.
//
//   TestSupport::TTestCertificates certificates;
//   options.Tls = certificates.Broker();            // signed by Authority() for 127.0.0.1 and localhost
//   client with CaFile = certificates.Authority();
#pragma once

#include <string>

#include "TempFolder.h"

namespace TestSupport {

// The files a TLS listener serves: its certificate and key (PEM), and the authority that signed it.
struct TTlsFiles {
  std::string CaFile;
  std::string CertFile;
  std::string KeyFile;
};

class TTestCertificates {
 public:
  TTestCertificates();  // throws when openssl fails
  TTestCertificates(const TTestCertificates&) = delete;
  TTestCertificates& operator=(const TTestCertificates&) = delete;

  // The authority clients are told to trust, and one that signed nothing here.
  std::string Authority() const { return FDir.Path() + "/authority.pem"; }
  std::string Stranger() const { return FDir.Path() + "/stranger.pem"; }

  // Signed by Authority(): for 127.0.0.1 and localhost; for other.example only; for 127.0.0.1
  // but expired; and with 127.0.0.1 only as its common name, no alternative names.
  TTlsFiles Broker() const { return Files("broker"); }
  TTlsFiles OtherHost() const { return Files("other-host"); }
  TTlsFiles Expired() const { return Files("expired"); }
  TTlsFiles AddressInCommonNameOnly() const { return Files("common-name-only"); }

 private:
  TTlsFiles Files(const std::string& aName) const;
  void MakeAuthority(const std::string& aName);
  void MakeLeaf(const std::string& aName, const std::string& aCommonName, const std::string& anAltNames, int aDays);

  TTempFolder FDir;
};

}  // namespace TestSupport
