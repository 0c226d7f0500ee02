#pragma once

#include <string>

#include "platform/commands.h"

class CLeftView;
class CScanterDoc;

// The tree's commands: they act on the collection of the selected node,
// named by its path, and read back from the server what they changed.
class TreeCommands : public CommandHandler {
public:
    TreeCommands(CScanterDoc& doc, CLeftView& tree);
    bool updateCommand(int id, bool& enabled) override;
    bool runCommand(int id) override;

private:
    void newCollection(const std::string& path);
    void deleteCollection(const std::string& path);
    void renameCollection(const std::string& path);
    void replicate(const std::string& path);
    void download(const std::string& path);
    void uploadFolder(const std::string& path);
    void uploadFiles(const std::string& path);
    void copy(const std::string& path);

    CScanterDoc& doc_;
    CLeftView& tree_;
};
