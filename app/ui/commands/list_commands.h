#pragma once

#include <string>

#include "platform/commands.h"

class CScanterDoc;
class CScanterView;

// The list's commands: they act on the selected rows and read back from the
// server what they changed.
class ListCommands : public CommandHandler {
public:
    ListCommands(CScanterDoc& doc, CScanterView& list);
    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

private:
    // Where New Collection and the uploads go: the one selected collection
    // row, or with nothing selected the collection shown; "" for neither.
    std::string targetCollection() const;
    void changedOnServer(const std::string& path);
    void deleteRows();
    void renameRow();
    void download();
    void newCollection();
    void replicate();
    void showSystemMetadata();
    void uploadFolder();
    void uploadFiles();

    CScanterDoc& doc_;
    CScanterView& list_;
};
