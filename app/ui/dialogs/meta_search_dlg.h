#pragma once

#include <QDialog>

#include <array>
#include <string>
#include <vector>

#include "dialogs/search_hits.h"

class CScanterDoc;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QStringListModel;
class QTabBar;

// Searches a collection subtree by name or by metadata; one modeless
// instance kept by the frame, hidden when closed.
class CMetaSearchDlg : public QDialog {
    Q_OBJECT
public:
    enum Tab { FilenameTab = 0, MetadataTab = 1 };
    static constexpr int kRows = 4;

    // The widgets of one condition row; on the "Filename" tab row 0's name
    // widgets hold the file name.
    struct ConditionRow {
        QGroupBox* box = nullptr;
        QLabel* nameLabel = nullptr;
        QComboBox* nameOp = nullptr;
        QLineEdit* name = nullptr;
        QLabel* valueLabel = nullptr;
        QComboBox* valueOp = nullptr;
        QLineEdit* value = nullptr;
    };

    CMetaSearchDlg(CScanterDoc* doc, const std::string& path);
    // Shown again: take the collection to search; another collection than
    // the one in the box clears the hits.
    void setSearchPath(const std::string& path);
    const std::string& searchPath() const { return searchPath_; }
    const SearchHits& hits() const { return hits_; }

    // The controls, for the tests that drive the dialog as a person would.
    QTabBar* tabs() const { return tabs_; }
    const ConditionRow& row(int i) const { return rows_[static_cast<size_t>(i)]; }
    QLineEdit* collectionEdit() const { return collEdit_; }
    QCheckBox* recursiveBox() const { return recursiveBox_; }
    QListView* resultList() const { return resultList_; }
    QPushButton* searchButton() const { return searchButton_; }
    QPushButton* closeButton() const { return closeButton_; }

    // Fills the result list's context menu for the selected hits; false
    // (nothing added) without a selection.
    bool fillContextMenu(QMenu& menu);

    // The commands of the context menu.
    void downloadSelected();
    void showSelectedMetadata();
    void copySelectedPaths();
    void deleteSelected();

private:
    void buildControls();
    void setReadingOrder();
    QWidget* buildConditionPanel();
    ConditionRow buildRow(QWidget* parent);
    void applyTabLayout(int tab);

    void search();
    void searchByName();
    void searchByMetadata();
    // Reads and trims the collection box into searchPath_; false (after the
    // box) when it is empty.
    bool readSearchPath();
    void showHits(SearchHits found, const std::function<bool(const std::string&)>& nameFilter);
    void clearHits();

    std::vector<int> selectedLines() const;
    void onContextMenu(const QPoint& pos);
    void onDoubleClicked();
    QString lineText(size_t hit) const;

    CScanterDoc* doc_;
    std::string searchPath_;
    SearchHits hits_;

    QTabBar* tabs_ = nullptr;
    std::array<ConditionRow, kRows> rows_;
    QLineEdit* collEdit_ = nullptr;
    QCheckBox* recursiveBox_ = nullptr;
    QListView* resultList_ = nullptr;
    QStringListModel* resultModel_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
