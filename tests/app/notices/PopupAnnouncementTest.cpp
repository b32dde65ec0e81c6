// The popup tells assistive technology of each notice, with the desktop's accessibility on (run
// under tests/support/with-accessibility): one alert per notice, from the popup. Its role and
// names are checked in PopupTest.
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <utility>
#include <vector>

#include "Notice.h"
#include "Unit_Msg.h"

namespace {

std::vector<std::pair<QObject*, QAccessible::Event>> Seen;
void Record(QAccessibleEvent* anEvent) { Seen.emplace_back(anEvent->object(), anEvent->type()); }

}  // namespace

class PopupAnnouncementTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000),
             "accessibility is off: run under tests/support/with-accessibility");
  }

  void eachNoticeIsAnnouncedAsAnAlert() {
    TForm_Msg popup;
    Seen.clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(Record);
    popup.ShowNotice(TNotice{QStringLiteral("停电通知"), QStringLiteral("今晚停电"), true, {}});
    popup.ShowNotice(TNotice{QStringLiteral("第二条"), QStringLiteral("明早恢复"), false, {}});
    QAccessible::installUpdateHandler(previous);
    const auto alerts =
        std::count(Seen.begin(), Seen.end(), std::make_pair(static_cast<QObject*>(&popup), QAccessible::Alert));
    QCOMPARE(alerts, 2);
  }
};

QTEST_MAIN(PopupAnnouncementTest)
#include "PopupAnnouncementTest.moc"
