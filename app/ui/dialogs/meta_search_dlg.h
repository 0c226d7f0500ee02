#pragma once

#include <QDialog>

#include <string>

class CScanterDoc;

// Searches a collection subtree by name or by metadata; one modeless
// instance kept by the frame, hidden when closed.
class CMetaSearchDlg : public QDialog {
    Q_OBJECT
public:
    CMetaSearchDlg(CScanterDoc* doc, const std::string& path);
    // Shown again: take the collection to search.
    void setSearchPath(const std::string& path);

private:
    CScanterDoc* doc_;
    std::string path_;
};
