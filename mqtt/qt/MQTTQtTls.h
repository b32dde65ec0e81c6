// The TLS side of the Qt link: the settings that ask for it, the configuration they make
// (TLS 1.2 or newer, the peer verified against the chosen authorities), and the words a
// failed handshake is told in.
#pragma once

#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <optional>

// How the link protects its connection: plain TCP by default. With Tls, the broker's chain is
// checked against the authorities in CaFile (PEM), or the system's when CaFile is empty, and its
// name against the host connected to; a failed check ends the attempt, and nothing is sent in
// plain text.
struct TMQTTLinkSecurity {
  bool Tls = false;
  QString CaFile;
};

namespace MQTTTls {

// The configuration of a TLS attempt; nullopt with aProblem set when CaFile holds no certificate.
std::optional<QSslConfiguration> ClientConfiguration(const TMQTTLinkSecurity& aSecurity, QString& aProblem);

// One line naming why the broker's certificate was refused: unknown authority, host name mismatch,
// expired, with Qt's own words after it.
QString CertificateRefusal(const QList<QSslError>& anErrors);

// Whether aHost, when it is an IP address, is one of the certificate's alternative names. Qt also
// takes a common name spelled like the address, which a certificate for the address must not need.
bool AddressNamedByCertificate(const QSslCertificate& aCertificate, const QString& aHost);

}  // namespace MQTTTls
