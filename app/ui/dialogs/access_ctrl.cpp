#include "dialogs/access_ctrl.h"

CAccessCtrl::CAccessCtrl(CScanterDoc* doc, const std::string& path, int objType, QWidget* parent)
    : QDialog(parent), doc_(doc), path_(path), objType_(objType) {}
