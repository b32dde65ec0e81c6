/*
 * Builds the test certificates by running the openssl command: two self-signed authorities, then
 * leaf keys whose requests are signed by the authority, with alternative names put in an extension
 * file. Everything goes into one temporary folder. Every leaf is signed with authority.pem and
 * authority.key, so MakeAuthority("authority") must run before any MakeLeaf.
 */
#include "TestCertificates.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "Processes.h"

namespace TestSupport {

namespace {

// Takes the arguments by value so the program name can be put first. On a nonzero exit it throws
// with the openssl subcommand and its error output.
void Openssl(std::vector<std::string> anArguments) {
  anArguments.insert(anArguments.begin(), "openssl");
  const TProcessResult result = RunProcess(anArguments, std::chrono::seconds(30));
  if (result.ExitCode != 0) throw std::runtime_error("openssl " + anArguments[1] + " failed: " + result.Err);
}

// P-256 keys: quick to make, and every TLS 1.2 peer takes them.
const std::vector<std::string> NewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

TTestCertificates::TTestCertificates() : FDir("vellumark-certs") {
  MakeAuthority("authority");
  // The stranger authority only makes its own pair of files; no leaf below is signed with it.
  MakeAuthority("stranger");
  MakeLeaf("broker", "Vellumark test broker", "IP:127.0.0.1,DNS:localhost", 30);
  MakeLeaf("other-host", "other.example", "DNS:other.example", 30);
  // openssl takes a negative count: the certificate ended a day before it was made.
  MakeLeaf("expired", "Vellumark test broker", "IP:127.0.0.1,DNS:localhost", -1);
  // An empty alternative-name list makes MakeLeaf skip the extension file, so the address appears
  // only in the subject.
  MakeLeaf("common-name-only", "127.0.0.1", "", 30);
}

TTlsFiles TTestCertificates::Files(const std::string& aName) const {
  return {Authority(), FDir.Path() + "/" + aName + ".pem", FDir.Path() + "/" + aName + ".key"};
}

void TTestCertificates::MakeAuthority(const std::string& aName) {
  std::vector<std::string> arguments = {"req", "-x509"};
  arguments.insert(arguments.end(), NewKey.begin(), NewKey.end());
  arguments.insert(arguments.end(), {"-keyout", FDir.Path() + "/" + aName + ".key", "-out", FDir.Path() + "/" + aName + ".pem",
                                     "-days", "30", "-subj", "/CN=Vellumark test " + aName});
  Openssl(arguments);
}

void TTestCertificates::MakeLeaf(const std::string& aName, const std::string& aCommonName,
                                 const std::string& anAltNames, int aDays) {
  const std::string base = FDir.Path() + "/" + aName;
  std::vector<std::string> request = {"req", "-new"};
  request.insert(request.end(), NewKey.begin(), NewKey.end());
  request.insert(request.end(), {"-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + aCommonName});
  Openssl(request);
  // -CAcreateserial creates the authority's serial file if it is missing, so the first leaf can be
  // signed before any serial exists.
  std::vector<std::string> sign = {"x509", "-req", "-in", base + ".csr", "-CA", Authority(), "-CAkey",
                                   FDir.Path() + "/authority.key", "-CAcreateserial", "-out", base + ".pem",
                                   "-days", std::to_string(aDays)};
  // Without alternative names no .ext file is written and no -extfile is passed, so the
  // certificate carries none.
  if (!anAltNames.empty()) {
    std::ofstream(base + ".ext") << "subjectAltName=" << anAltNames << "\n";
    sign.insert(sign.end(), {"-extfile", base + ".ext"});
  }
  Openssl(sign);
}

}  // namespace TestSupport
