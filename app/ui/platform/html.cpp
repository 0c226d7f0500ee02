/*
 * Escapes text with Qt's HTML escaping, first reading standard strings as UTF-8.
 */
#include "platform/html.h"

QString htmlText(const QString& value) { return value.toHtmlEscaped(); }

QString htmlText(const std::string& value) { return htmlText(QString::fromStdString(value)); }
