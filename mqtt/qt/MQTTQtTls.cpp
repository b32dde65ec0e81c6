/*
 * Builds the TLS configuration for one connection attempt and turns a failed certificate check
 * into readable text. A CA file replaces the default authorities, and an empty or unreadable file
 * stops the attempt. When the host is an IP address, a separate check requires that address among
 * the certificate's alternative names.
 */
#include "MQTTQtTls.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QStringList>

namespace MQTTTls {

std::optional<QSslConfiguration> ClientConfiguration(const TMQTTLinkSecurity& aSecurity, QString& aProblem) {
  // With CaFile empty, the authorities of Qt's default configuration are used.
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setProtocol(QSsl::TlsV1_2OrLater);
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!aSecurity.CaFile.isEmpty()) {
    // Read at every attempt: a file put right while the program runs counts from the next one.
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(aSecurity.CaFile, QSsl::Pem);
    // An unreadable file or one with no PEM certificate fails here, with no fallback to the
    // default authorities.
    if (authorities.isEmpty()) {
      aProblem = QStringLiteral("no certificate authority could be read from %1").arg(aSecurity.CaFile);
      return std::nullopt;
    }
    configuration.setCaCertificates(authorities);
  }
  return configuration;
}

namespace {

QString Kind(QSslError::SslError anError) {
  switch (anError) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::CertificateRejected:
    case QSslError::InvalidCaCertificate:
      return QStringLiteral("unknown authority");
    case QSslError::HostNameMismatch:
      return QStringLiteral("host name mismatch");
    case QSslError::CertificateExpired:
      return QStringLiteral("certificate expired");
    case QSslError::CertificateNotYetValid:
      return QStringLiteral("certificate not yet valid");
    default:
      // Any error not listed above is reported as a plain refusal.
      return QStringLiteral("certificate refused");
  }
}

}  // namespace

QString CertificateRefusal(const QList<QSslError>& anErrors) {
  QStringList parts;
  for (const QSslError& error : anErrors) {
    const QString part = QStringLiteral("%1 (%2)").arg(Kind(error.error()), error.errorString());
    // The same error reported for several certificates in a chain yields one part.
    if (!parts.contains(part)) parts.append(part);
  }
  return parts.join(QStringLiteral("; "));
}

bool AddressNamedByCertificate(const QSslCertificate& aCertificate, const QString& aHost) {
  const QHostAddress address(aHost);
  // A host name does not parse as an address, so the result is null.
  if (address.isNull()) return true;  // a name: Qt's own check holds
  const auto names = aCertificate.subjectAlternativeNames();
  // Equal keys sit together in the multimap, so the loop visits every IP address entry and stops
  // at the first other kind. Comparing QHostAddress values matches different spellings of the same
  // IPv6 address.
  for (auto it = names.constFind(QSsl::AlternativeNameEntryType::IpAddressEntry);
       it != names.constEnd() && it.key() == QSsl::AlternativeNameEntryType::IpAddressEntry; ++it) {
    if (QHostAddress(it.value()) == address) return true;
  }
  return false;
}

}  // namespace MQTTTls
