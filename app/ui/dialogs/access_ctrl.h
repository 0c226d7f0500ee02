#pragma once

#include <QDialog>

#include <string>
#include <vector>

class CScanterDoc;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

// Views and sets the permissions of one data object or collection.
class CAccessCtrl : public QDialog {
    Q_OBJECT
public:
    CAccessCtrl(CScanterDoc* doc, const std::string& path, int objType, QWidget* parent);

    // True when loading failed; the dialog then closes as soon as it shows.
    bool loadFailed() const { return loadFailed_; }
    const std::vector<std::string>& permittedUsers() const { return users_; }
    const std::vector<std::string>& permissions() const { return permissions_; }
    const std::vector<std::string>& zoneUsers() const { return zoneUsers_; }

    // The controls, for the tests that drive the dialog as a person would.
    QListWidget* permissionList() const { return permList_; }
    QComboBox* userBox() const { return userBox_; }
    QComboBox* permissionBox() const { return permBox_; }
    QCheckBox* recursiveBox() const { return recursiveBox_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* removeButton() const { return removeButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void loadPermissions();
    void loadZoneUsers();
    void fillPermissionList();
    bool recursive() const;

    void addPermission();
    void removeSelected();

    CScanterDoc* doc_;
    std::string path_;
    int objType_;
    std::string zone_;
    std::vector<std::string> zoneUsers_;
    std::vector<std::string> users_;
    std::vector<std::string> permissions_;
    bool loadFailed_ = false;

    QLabel* kindLabel_ = nullptr;
    QListWidget* permList_ = nullptr;
    QComboBox* userBox_ = nullptr;
    QComboBox* permBox_ = nullptr;
    QCheckBox* recursiveBox_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
