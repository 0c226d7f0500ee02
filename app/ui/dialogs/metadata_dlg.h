#pragma once

#include <QDialog>

#include <string>

class CScanterDoc;

// User metadata of one data object or collection: a modeless top-level
// window; tells the frame "MetadataDlgClose" with its number when it closes.
class CMetadataDlg : public QDialog {
    Q_OBJECT
public:
    CMetadataDlg(CScanterDoc* doc, const std::string& path, int objType, int key);
    int key() const { return key_; }
    const std::string& path() const { return path_; }

private:
    CScanterDoc* doc_;
    std::string path_;
    int objType_;
    int key_;
};
