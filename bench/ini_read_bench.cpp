// config.ini reading benchmark: what loading the three options costs as the file grows. Files of
// short "key=value" lines in [config], the three keys last (the whole file is scanned), up to the
// reader's bound: TIniOptions::LoadFromFile reads the three keys in one pass; beside it, the
// per-key peer, three TIniFile::ReadString calls that each read and scan the file again. The time
// per byte staying flat from 128 KiB to 1 MiB shows the read is linear. Then a 100 MB file of
// short lines, over the bound: the time and the memory the start pays before the defaults apply.
//
// Run: bench_ini_read (no display needed). Prints a table and one RESULT line; never asserts on time.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

#include "IniFile.h"
#include "Unit_Ini.h"

namespace {

constexpr int Runs = 7;

QByteArray ConfigOfSize(qint64 aSize) {
  QByteArray bytes = "[config]\n";
  const QByteArray last = "sign=s\nname=N\nabout=A\n";
  for (int i = 0; bytes.size() + last.size() + 16 < aSize; ++i) bytes += "k" + QByteArray::number(i) + "=v\n";
  return bytes + last;
}

QString WriteFile(const QTemporaryDir& aDir, const QString& aName, const QByteArray& aBytes) {
  const QString path = aDir.filePath(aName);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(aBytes) != aBytes.size()) std::abort();
  return path;
}

// The fastest of Runs runs of aLoad, in microseconds.
template <typename F>
double BestMicros(F aLoad) {
  double best = 1e300;
  for (int run = 0; run < Runs; ++run) {
    QElapsedTimer timer;
    timer.start();
    aLoad();
    best = std::min(best, timer.nsecsElapsed() / 1000.0);
  }
  return best;
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;

  // First, while the peak is still the start's own: the 100 MB file the reader refuses.
  const QString hugePath = dir.filePath(QStringLiteral("huge.ini"));
  {
    QFile file(hugePath);
    if (!file.open(QIODevice::WriteOnly) || file.write("[config]\n") != 9) std::abort();
    const QByteArray lines = QByteArray("k=v\n").repeated(1 << 18);  // 1 MiB, written 100 times
    for (int i = 0; i < 100; ++i)
      if (file.write(lines) != lines.size()) std::abort();
  }
  const long rssBefore = PeakRssKiB();
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  const double hugeMicros = BestMicros([&] {
    TIniOptions options;
    options.LoadFromFile(hugePath);
  });
  qInstallMessageHandler(nullptr);
  const long hugePeakKiB = PeakRssKiB() - rssBefore;
  QFile::remove(hugePath);

  std::printf("%-10s %14s %10s %16s %10s %8s\n", "file", "one pass µs", "ns/byte", "per-key peer µs", "ns/byte", "ratio");
  std::vector<double> nsPerByte;
  double ratioAtBound = 0;
  for (const qint64 size : {qint64(128) << 10, qint64(256) << 10, qint64(512) << 10, TIniFile::MaxFileBytes}) {
    const QString path = WriteFile(dir, QStringLiteral("config-%1.ini").arg(size), ConfigOfSize(size));
    TIniOptions check;
    check.LoadFromFile(path);
    if (check.configname() != u"N") std::abort();  // the keys at the end were read
    const double onePass = BestMicros([&] {
      TIniOptions options;
      options.LoadFromFile(path);
    });
    const double perKey = BestMicros([&] {
      const TIniFile ini(path);
      for (const char* key : {"sign", "name", "about"}) ini.ReadString(TIniOptions::Section, QString::fromLatin1(key), {});
    });
    nsPerByte.push_back(onePass * 1000 / size);
    ratioAtBound = perKey / onePass;
    std::printf("%-10s %14.0f %10.2f %16.0f %10.2f %8.2f\n", qPrintable(QStringLiteral("%1 KiB").arg(size >> 10)),
                onePass, onePass * 1000 / size, perKey, perKey * 1000 / size, perKey / onePass);
  }
  std::printf("100 MB file over the bound: refused in %.0f µs, peak memory added %ld KiB (before: %ld KiB)\n",
              hugeMicros, std::max(0L, hugePeakKiB), rssBefore);
  std::printf("RESULT ns_per_byte_128k=%.2f ns_per_byte_1m=%.2f growth_1m_over_128k=%.2f per_key_ratio_1m=%.2f "
              "refused_100mb_us=%.0f refused_100mb_peak_kib=%ld\n",
              nsPerByte.front(), nsPerByte.back(), nsPerByte.back() / nsPerByte.front(), ratioAtBound, hugeMicros,
              std::max(0L, hugePeakKiB));
  return 0;
}
