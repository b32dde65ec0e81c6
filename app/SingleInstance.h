// TSingleInstance: one copy of the program per user. The first copy listens on a local socket in
// the user's runtime folder; a later copy finds it there, asks it to come forward and ends. A lock
// file around the claim keeps two copies started together from both winning. A socket left by a
// copy that died is taken over.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  // anAddress: the socket's path; the program uses DefaultAddress().
  explicit TSingleInstance(QString anAddress = DefaultAddress(), QObject* aParent = nullptr);

  // "vellumark.instance" in the user's runtime folder.
  static QString DefaultAddress();

  // True: this is the first copy, now listening (or unable to listen, and running all the same);
  // false: a running copy was asked to come forward, and this one should end.
  bool Claim();

 signals:
  // A later copy asked this one to come forward.
  void ActivationRequested();

 private:
  void Accept();

  QString FAddress;
  QLocalServer FServer;
};
