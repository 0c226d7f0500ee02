/*
 * Decides name by name, remembering a Cancel or an "all" answer in flags that are tested before
 * the next prompt.
 */
#include "document/overwrite_choice.h"

OverwriteChoice::OverwriteChoice(QWidget* window, bool replaceWithoutAsking)
    : window_(window), replaceAll_(replaceWithoutAsking) {}

OverwriteChoice::Decision OverwriteChoice::forName(const QString& name, bool taken) {
    if (stopped_) return Decision::Stop;
    // A free name is sent before the "all" answers count, so Skip all holds back only taken names.
    if (!taken) return Decision::Send;
    if (replaceAll_) return Decision::Replace;
    if (skipAll_) return Decision::Skip;
    switch (prompts().askOverwrite(window_, name)) {
        case Prompts::Overwrite::Replace: return Decision::Replace;
        case Prompts::Overwrite::ReplaceAll: replaceAll_ = true; return Decision::Replace;
        case Prompts::Overwrite::Skip: return Decision::Skip;
        case Prompts::Overwrite::SkipAll: skipAll_ = true; return Decision::Skip;
        case Prompts::Overwrite::Cancel: break;
    }
    // Reached by Cancel; later calls return Stop without asking.
    stopped_ = true;
    return Decision::Stop;
}
