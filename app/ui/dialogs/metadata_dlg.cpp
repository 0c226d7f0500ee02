#include "dialogs/metadata_dlg.h"

CMetadataDlg::CMetadataDlg(CScanterDoc* doc, const std::string& path, int objType, int key)
    : QDialog(nullptr), doc_(doc), path_(path), objType_(objType), key_(key) {}
