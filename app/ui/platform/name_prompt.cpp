#include "platform/name_prompt.h"

#include "platform/prompts.h"

bool askItemName(QWidget* parent, const QString& title, const QString& emptyText, const QString& slashText,
                 std::string& name) {
    QString typed;
    if (!prompts().askText(parent, title, typed)) return false;
    const QString trimmed = typed.trimmed();
    const QString refusal = trimmed.isEmpty() ? emptyText : trimmed.contains('/') ? slashText : QString();
    if (!refusal.isEmpty()) {
        prompts().message(parent, QString(), refusal, Prompts::Icon::Warning);
        return false;
    }
    name = trimmed.toStdString();
    return true;
}

bool askCollectionName(QWidget* parent, const QString& title, std::string& name) {
    return askItemName(parent, title, QStringLiteral("The input collection name is invalid!"),
                       QStringLiteral("A collection name cannot contain '/' character(s)!"), name);
}
