#pragma once

#include <QString>

#include <string>

// Server path texts as the views build and compare them.

// parent + "/" + name, without a doubled "/" below the root.
std::string childPath(const std::string& parent, const std::string& name);
// True when path is ancestor itself or lies below it, compared by path
// components: /z/a/b is below /z/a, /z/ab is not.
bool isSameOrBelow(const std::string& path, const std::string& ancestor);
// A name typed for a new or renamed collection or data object, trimmed; the
// refusal text when it cannot be one (empty, or holding "/"), else empty.
QString nameRefusal(const QString& trimmedName, const QString& emptyText, const QString& slashText);
