#pragma once

#include "platform/commands.h"

class CScanterDoc;

// The commands that act on the session rather than on a selection; the
// router asks them after the focused view's.
class DocCommands : public CommandHandler {
public:
    explicit DocCommands(CScanterDoc& doc);
    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

private:
    CScanterDoc& doc_;
};
