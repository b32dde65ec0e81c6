// The two commands of vellumark-notify. Each takes its arguments with the command
// name first and returns the exit code.
#pragma once

#include <QStringList>

int RunListen(const QStringList& aArguments);
int RunSend(const QStringList& aArguments);
