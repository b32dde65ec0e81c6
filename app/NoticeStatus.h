// TNoticeStatus: what the main window's status bar says about the notice channel. It is told the
// client's events and says, through TextChanged, when notices cannot arrive: a refusal at once, a
// lost or never-made connection once it has lasted longer than a reconnection takes (the grace).
// An empty text: notices arrive. It knows no client and no widget.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>

// The status texts, in one place.
namespace NoticeStatusTexts {
inline const QString Offline = QStringLiteral("通知服务未连接");
inline const QString LoginRefused = QStringLiteral("通知服务拒绝登录：%1");
inline const QString SubscribeRefused = QStringLiteral("通知服务拒绝订阅");
inline const QString SubscribeProbablyRefused = QStringLiteral("通知服务可能拒绝了订阅");
// The reason of a refused login, from the broker's return code.
QString LoginRefusalReason(std::uint8_t aCode);
}  // namespace NoticeStatusTexts

class TNoticeStatus : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds DefaultGrace{10000};

  // The grace starts now: a client that is never online is reported once it has passed.
  explicit TNoticeStatus(std::chrono::milliseconds aGrace = DefaultGrace, QObject* aParent = nullptr);

  void Online();
  void Offline();
  void LoginRefused(std::uint8_t aCode);
  // aProbable: the broker gave no answer that names the refusal, but its behaviour reads as one.
  void SubscribeRefused(bool aProbable);
  void Subscribed();

  const QString& Text() const { return FText; }

 signals:
  void TextChanged(const QString& aText);

 private:
  void SetText(const QString& aText);

  QTimer FGrace;
  QString FText;
};
