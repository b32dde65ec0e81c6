/*
 * Turns the notice client's events into one status text. A refusal is set at once. A single-shot
 * grace timer holds back the offline text, so a quick reconnection shows nothing. SetText emits
 * TextChanged only on a real change, and only Subscribed clears the text.
 */
#include "NoticeStatus.h"

namespace NoticeStatusTexts {

QString LoginRefusalReason(std::uint8_t aCode) {
  switch (aCode) {
    case 1: return QStringLiteral("协议版本不被接受");
    case 2: return QStringLiteral("客户端标识被拒绝");
    case 3: return QStringLiteral("服务暂不可用");
    case 4: return QStringLiteral("用户名或密码错误");
    case 5: return QStringLiteral("未获授权");
    // Any other return code, say 7, shows as the code text with 7 filled in.
    default: return QStringLiteral("代码 %1").arg(aCode);
  }
}

}  // namespace NoticeStatusTexts

TNoticeStatus::TNoticeStatus(std::chrono::milliseconds aGrace, QObject* aParent) : QObject(aParent) {
  FGrace.setSingleShot(true);
  FGrace.setInterval(aGrace);
  connect(&FGrace, &QTimer::timeout, this, [this] { SetText(NoticeStatusTexts::Offline); });
  FGrace.start();
}

// Only stops the grace; any text already shown stays until Subscribed.
void TNoticeStatus::Online() { FGrace.stop(); }

// A refusal already shown says more than "not connected", and stays until a login succeeds.
void TNoticeStatus::Offline() {
  // Repeated Offline calls do not push the deadline back, because the grace restarts only when
  // none is running.
  if (FText.isEmpty() && !FGrace.isActive()) FGrace.start();
}

void TNoticeStatus::LoginRefused(std::uint8_t aCode) {
  FGrace.stop();
  SetText(NoticeStatusTexts::LoginRefused.arg(NoticeStatusTexts::LoginRefusalReason(aCode)));
}

void TNoticeStatus::SubscribeRefused(bool aProbable) {
  SetText(aProbable ? NoticeStatusTexts::SubscribeProbablyRefused : NoticeStatusTexts::SubscribeRefused);
}

void TNoticeStatus::Subscribed() {
  FGrace.stop();
  SetText(QString());
}

void TNoticeStatus::SetText(const QString& aText) {
  if (aText == FText) return;
  FText = aText;
  emit TextChanged(FText);
}
