// The command-line handling both commands share: the session options, parsing with
// --help and usage errors, and the reading of numbers, passwords and settings. Every
// error is printed here; the caller only turns it into ExitCode::Usage.
#pragma once

#include <QCommandLineParser>
#include <QStringList>

#include <optional>

#include "NotifySession.h"

// Adds --host, --port, --username, --password-file, --password, --timeout, --max-packet-size, --tls,
// --cafile, --verbose and --help.
void AddSessionOptions(QCommandLineParser& aParser);
// Parses; on --help prints the help and returns ExitCode::Ok, on an error prints it
// and returns ExitCode::Usage; otherwise returns nullopt and the caller goes on.
std::optional<int> ParseCommandLine(QCommandLineParser& aParser, const QStringList& aArguments,
                                    const QString& aCommand, const QString& aSummary);
// The session settings from the parsed options; nullopt after printing an error.
std::optional<TSessionSettings> ReadSessionOptions(const QCommandLineParser& aParser);
// A whole number in [aLow, aHigh] from option aName; nullopt after printing an error.
std::optional<int> ReadNumber(const QCommandLineParser& aParser, const QString& aName, int aLow, int aHigh);
