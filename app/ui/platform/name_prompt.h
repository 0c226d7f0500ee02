#pragma once

#include <QString>

#include <string>

class QWidget;

// Asks for the name of a new or renamed collection or data object. The
// typed text is trimmed; an empty one is refused with emptyText and one
// holding "/" with slashText, both shown as a warning. False when the user
// cancelled or the name was refused; else true with the name in name.
bool askItemName(QWidget* parent, const QString& title, const QString& emptyText, const QString& slashText,
                 std::string& name);
// askItemName with the texts for a collection.
bool askCollectionName(QWidget* parent, const QString& title, std::string& name);
