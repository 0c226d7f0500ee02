/*
 * Declares a dialog that edits settings held by the document: the controls carry the pending
 * choice until accept() copies it to doc_.
 */
#pragma once

#include <QDialog>

class CScanterDoc;
class QCheckBox;
class QPushButton;
class QRadioButton;

// The three preferences of the run, and "Clean Trash".
class CPreferenceDlg : public QDialog {
    Q_OBJECT
public:
    // doc is kept as a plain pointer and read again on OK and on cleaning, so it must outlive the
    // dialog.
    explicit CPreferenceDlg(CScanterDoc* doc, QWidget* parent = nullptr);

    QCheckBox* overwriteOnUploadBox() const { return overwriteUpload_; }
    QCheckBox* overwriteOnPasteBox() const { return overwritePaste_; }
    QRadioButton* deletePermanentlyButton() const { return deletePermanently_; }
    QRadioButton* deleteIntoTrashButton() const { return deleteIntoTrash_; }
    QPushButton* cleanTrashButton() const { return cleanTrash_; }

private:
    void accept() override;
    void cleanTrash();

    CScanterDoc* doc_;
    QCheckBox* overwriteUpload_;
    QRadioButton* deleteIntoTrash_;
    QRadioButton* deletePermanently_;
    QPushButton* cleanTrash_;
    QCheckBox* overwritePaste_;
};
