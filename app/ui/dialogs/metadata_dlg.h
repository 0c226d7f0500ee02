#pragma once

#include <QDialog>

#include <string>
#include <vector>

class CScanterDoc;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTreeWidget;

// User metadata of one data object or collection: a modeless top-level
// window; tells the frame "MetadataDlgClose" with its number when it closes.
class CMetadataDlg : public QDialog {
    Q_OBJECT
public:
    enum TabMode { ListMode = 1, AddMode = 2, ModifyMode = 3, ViewMode = 4 };

    CMetadataDlg(CScanterDoc* doc, const std::string& path, int objType, int key);
    int key() const { return key_; }
    const std::string& path() const { return path_; }
    int tabMode() const { return tabMode_; }

    const std::vector<std::string>& attrNames() const { return attrNames_; }
    const std::vector<std::string>& attrValues() const { return attrValues_; }
    const std::vector<std::string>& attrUnits() const { return attrUnits_; }

    // The controls, for the tests that drive the dialog as a person would.
    QTabBar* tabs() const { return tabs_; }
    QTreeWidget* list() const { return list_; }
    QLineEdit* attrEdit() const { return attrEdit_; }
    QPlainTextEdit* valueEdit() const { return valueEdit_; }
    QLineEdit* unitEdit() const { return unitEdit_; }
    QPushButton* actionButton() const { return actionButton_; }
    QPushButton* htmlButton() const { return htmlButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    QLabel* resultLine() const { return resultLine_; }

    // The HTML page of all AVUs (values escaped).
    QString metadataHtml() const;

public Q_SLOTS:
    // Enter does nothing.
    void accept() override;
    // Close: hides the dialog and tells the frame.
    void reject() override;

Q_SIGNALS:
    // The dialog closed; the frame forgets it by its key.
    void closedWithKey(int key);

private:
    void buildControls();
    QWidget* buildEditPage();
    void loadMetadata();
    void addListRow(int row);
    void setRowTexts(int row);

    void onTabChanged(int tab);
    void showTab(int tab);
    void onAction();
    void deleteSelected();
    void addEntry();
    void modifyEntry();
    void viewAsHtml();

    // The three edits, trimmed; false (after the box) when the attribute or
    // the value is empty.
    bool readEdits(std::string& attr, std::string& value, std::string& unit);
    std::vector<int> selectedRows() const;
    QString kindHeading() const;

    CScanterDoc* doc_;
    std::string path_;
    int objType_;
    int key_;

    std::vector<std::string> attrNames_, attrValues_, attrUnits_;
    std::string prevAttr_, prevValue_, prevUnit_;
    int pickedRow_ = -1;
    int tabMode_ = ListMode;
    bool closed_ = false;

    QLabel* kindLabel_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLineEdit* attrEdit_ = nullptr;
    QPlainTextEdit* valueEdit_ = nullptr;
    QLineEdit* unitEdit_ = nullptr;
    QPushButton* actionButton_ = nullptr;
    QPushButton* htmlButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QLabel* resultLine_ = nullptr;
};
