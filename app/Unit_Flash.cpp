/*
 * Builds the splash window and loads its picture. The constructor makes a translucent, frameless
 * window at DesignSize with a status label, then looks for "splash.png" next to the program. Every
 * picture source goes through Decode and then YXForm_FromGraphic, which stores the premultiplied
 * picture, resizes the window to it and sets or clears the shape mask. Execute runs a fresh window
 * in its own event loop until CloseModal or any other close ends it.
 */
#include "Unit_Flash.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <chrono>
#include <memory>
#include <thread>

#include "Compositing.h"
#include "SkinForm.h"
#include "WindowGeometry.h"

TForm_Flash* Form_Flash = nullptr;

namespace {

// The format comes from the bytes, not the file suffix; a null result becomes EPictureError naming
// aSource and the reader's reason.
QImage Decode(QImageReader& aReader, const QString& aSource) {
  aReader.setDecideFormatFromContent(true);
  QImage picture = aReader.read();
  if (picture.isNull())
    throw EPictureError(QStringLiteral("%1: %2").arg(aSource, aReader.errorString()).toStdString());
  return picture;
}

}  // namespace

TForm_Flash::TForm_Flash(const QString& anAppDir, QWidget* aParent)
    : QWidget(aParent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setWindowTitle(QStringLiteral("Form_Flash"));
  setAttribute(Qt::WA_TranslucentBackground);
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(11);
  setFont(font);
  // Only until a picture is shown; YXForm_FromGraphic resizes the window to the picture.
  resize(DesignSize);

  LblStatus = new QLabel(this);
  LblStatus->setTextFormat(Qt::PlainText);
  LblStatus->move(StatusPos);
  LblStatus->setAttribute(Qt::WA_TranslucentBackground);

  FormCreate(anAppDir);
}

void TForm_Flash::FormCreate(const QString& anAppDir) {
  const QString path = QDir(anAppDir).filePath(QStringLiteral("splash.png"));
  // A missing file is not an error: the window stays white at DesignSize, and only a file that
  // fails to decode reaches the error box.
  if (!QFileInfo::exists(path)) return;
  try {
    YXForm_FromFile(this, path);
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), QString::fromStdString(error.what()));
  }
}

void TForm_Flash::YXForm_FromFile(TForm_Flash* AForm, const QString& AFileName) {
  QImageReader reader(AFileName);
  YXForm_FromGraphic(AForm, Decode(reader, AFileName));
}

void TForm_Flash::YXForm_FromResource(TForm_Flash* AForm, const QString& ResName, const QString& ResType) {
  EnsureShellResources();
  const QString path = QStringLiteral(":/%1/%2").arg(ResType, ResName);
  if (!QFileInfo::exists(path)) throw EPictureError(QStringLiteral("%1: no such resource").arg(path).toStdString());
  QImageReader reader(path);
  YXForm_FromGraphic(AForm, Decode(reader, path));
}

void TForm_Flash::YXForm_FromGraphic(TForm_Flash* AForm, const QImage& AGraphic) {
  // Straight alpha in, premultiplied for painting: the edges blend as the picture intends.
  AForm->FPicture = AGraphic.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  AForm->resize(AForm->FPicture.size());
  // Without a compositing manager transparent pixels show black: the window takes the picture's
  // shape instead, its edge hard rather than blended.
  if (!CompositingManagerRunning() && AForm->FPicture.hasAlphaChannel())
    AForm->setMask(QBitmap::fromImage(AForm->FPicture.createAlphaMask(Qt::ThresholdAlphaDither)));
  else
    AForm->clearMask();
  AForm->update();
}

void TForm_Flash::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Source mode writes each pixel, alpha included, instead of blending it over what the
  // translucent window held before.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (FPicture.isNull())
    painter.fillRect(rect(), Qt::white);
  else
    painter.drawImage(0, 0, FPicture);
}

void TForm_Flash::showEvent(QShowEvent* anEvent) {
  // Only the first showing centres; a window shown again keeps where it was. The virtual geometry
  // spans all screens, so the centre is that of the whole desktop.
  if (!FShownOnce) {
    FShownOnce = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      move(WindowGeometry::CentredOn(screen->virtualGeometry(), size()));
  }
  QWidget::showEvent(anEvent);
}

void TForm_Flash::SetStatusText(const QString& Value) {
  LblStatus->setText(Value);
  LblStatus->adjustSize();
  // Painted now: the pause below lets no event through.
  repaint();
  std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
}

bool TForm_Flash::Execute(void* AParam) {
  // The window lives only for this call and is destroyed when Execute returns.
  const auto form = std::make_unique<TForm_Flash>(QCoreApplication::applicationDirPath());
  form->FParam = AParam;
  form->setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  form->FModalLoop = &loop;
  form->show();
  // A window closed before the loop starts has already given its result.
  if (form->isVisible()) loop.exec();
  form->FModalLoop = nullptr;
  // Only CloseModal(1) gives true; a close by any other means leaves FModalResult at 0.
  return form->FModalResult == 1;
}

void TForm_Flash::CloseModal(int aResult) {
  FModalResult = aResult;
  close();
}

void TForm_Flash::closeEvent(QCloseEvent* anEvent) {
  // FModalLoop is null outside Execute, so closing a window shown any other way quits no loop.
  if (FModalLoop) FModalLoop->quit();
  QWidget::closeEvent(anEvent);
}
