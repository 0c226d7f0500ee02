#pragma once

#include <QDialog>

class CScanterDoc;
class QCheckBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The three preferences of the run, "Clean Trash", and the transfer
// preferences (kept in the settings).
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
    QCheckBox* backgroundBox() const { return background_; }
    QSpinBox* atOnceBox() const { return atOnce_; }

private:
    void accept() override;
    void cleanTrash();

    CScanterDoc* doc_;
    QCheckBox* overwriteUpload_;
    QRadioButton* deleteIntoTrash_;
    QRadioButton* deletePermanently_;
    QPushButton* cleanTrash_;
    QCheckBox* overwritePaste_;
    QCheckBox* background_;
    QSpinBox* atOnce_;
};
