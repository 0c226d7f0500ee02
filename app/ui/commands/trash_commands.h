#pragma once

#include <string>
#include <vector>

#include "platform/commands.h"

class CScanterDoc;
class CScanterView;

// The commands of rows below the user's trash: Restore puts each selected
// row back where it was removed from (refused, with the reason, where
// that place is taken now); Empty Trash deletes the trash for good after
// asking with the count and size of what goes.
class TrashCommands : public CommandHandler {
public:
    TrashCommands(CScanterDoc& doc, CScanterView& list);
    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

    // True when the list shows a collection below the user's trash.
    bool listShowsTrash() const;

private:
    std::string trashRoot() const;
    void restore();
    // Restores one row; false with the reason in refused when it stays.
    bool restoreOne(const std::string& path, int objType, std::vector<std::string>& origins, QString& refused);
    void emptyTrash();
    void showWhatRemains();

    CScanterDoc& doc_;
    CScanterView& list_;
};
