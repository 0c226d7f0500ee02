#pragma once

#include <QString>

#include "platform/prompts.h"

class QWidget;

// What to do, through one operation, with each item whose name is taken at
// the target: asked per name (Replace, Skip, Replace all, Skip all, Cancel)
// unless the preference says to replace without asking; an "all" answer
// holds for the rest of the operation.
class OverwriteChoice {
public:
    enum class Decision { Send, Replace, Skip, Stop };

    OverwriteChoice(QWidget* window, bool replaceWithoutAsking);
    // The decision for the item called name, taken or not at the target.
    Decision forName(const QString& name, bool taken);
    // True once the user chose Cancel.
    bool stopped() const { return stopped_; }
    // True when every taken name is replaced without asking.
    bool replacesAll() const { return replaceAll_; }

private:
    QWidget* window_;
    bool replaceAll_;
    bool skipAll_ = false;
    bool stopped_ = false;
};
