#pragma once

#include <string>

#include <QString>

// Escapes a server value (a name, comment, metadata text...) for a generated
// HTML page, so that it shows as text and never as markup.
QString htmlText(const std::string& value);
QString htmlText(const QString& value);
