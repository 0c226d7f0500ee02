#pragma once

#include <QDialog>

#include <string>

class CScanterDoc;

// Views and sets the permissions of one data object or collection.
class CAccessCtrl : public QDialog {
    Q_OBJECT
public:
    CAccessCtrl(CScanterDoc* doc, const std::string& path, int objType, QWidget* parent);

private:
    CScanterDoc* doc_;
    std::string path_;
    int objType_;
};
