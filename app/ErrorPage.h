// The built-in page shown in place of any page that failed to load: 480 characters of HTML,
// one line, whose two links go back one page and load the failed page again.
#pragma once

#include <QString>

QString ErrorPageHtml();
