// TClientIdentity: the identifier the shell's notice client logs in with. It is made once from
// the system's cryptographic random source and kept in the user's application data folder, so
// that the broker holds one persistent session per desktop and nobody can guess it. A lock file
// beside it, held for the object's life, tells a second copy of the program that the kept
// identifier is in use: that copy gets a fresh identifier for its run and stores nothing.
// The identifier is a password in all but name, so the folder is private to the user (0700, a
// looser existing one is tightened) and the identifier and its lock are made 0600 from the
// start; a kept identifier that group or others could read is replaced with a fresh one and a
// warning. Only a regular file is read, and never with a blocking open: a FIFO or a link in its
// place is not followed. A kept identifier that cannot be read, or a new one that cannot be
// stored, gives a fresh one for this run and a warning; such a file is left as it is.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLockFile;

class TClientIdentity {
 public:
  // "CID" and 20 characters of Alphabet: 23 in all, MQTT 3.1's longest client identifier.
  static constexpr std::string_view Prefix = "CID";
  static constexpr std::string_view Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static constexpr std::size_t Length = 23;
  // Inside the folder: the identifier (exactly its 23 characters) and the lock beside it.
  static const QString FileName;
  static const QString LockFileName;

  // Claims the identifier kept in aFolder, creating the folder and the identifier when missing.
  explicit TClientIdentity(const QString& aFolder = DefaultFolder());
  ~TClientIdentity();
  TClientIdentity(const TClientIdentity&) = delete;
  TClientIdentity& operator=(const TClientIdentity&) = delete;

  const std::string& ClientID() const { return FClientID; }
  // True when ClientID is the one kept in the folder (read from it or stored just now), false
  // when it was made for this run only.
  bool Kept() const { return FKept; }

  // The user's application data folder (QStandardPaths::AppDataLocation).
  static QString DefaultFolder();
  // Exactly Prefix followed by 20 characters of Alphabet.
  static bool IsClientID(std::string_view aText);
  // A new identifier from the system's cryptographic random source.
  static std::string NewClientID();
  // A new identifier from aRandom's 32-bit words, four bytes each; a byte of 248 or more is
  // skipped, so that each of the 62 characters is equally likely.
  static std::string NewClientID(const std::function<std::uint32_t()>& aRandom);

 private:
  // Reads the kept identifier, or makes and stores one; returns why it could not.
  QString ReadOrStore(const QString& aPath);
  // Makes a fresh identifier and stores it in aPath, private from the start; returns why it could not.
  QString Store(const QString& aPath);

  std::unique_ptr<QLockFile> FLock;
  std::string FClientID;
  bool FKept = false;
};
