#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
struct ClientConn;
struct LoginProfile;

// The way into the program: user, host, zone, port and password, with the
// history of earlier logins. Ends with OK only after a successful login; the
// connection is then in connection, for the caller to take.
class CLogin : public QDialog {
    Q_OBJECT
public:
    explicit CLogin(QWidget* parent = nullptr);

    // Fills the four boxes from history entry n and, with addRow, appends
    // its row to the list.
    void LoadHistoryEntry(int n, bool addRow);
    // Shows or hides the history part as the check box says, and keeps it.
    void UpdatePreviousLogins();

    QString nameText, hostText, zoneText, portText, passwordText;
    QString defaultResource;
    int historyIndex = -1;
    QStringList loginLabels;
    ClientConn* connection = nullptr;

    QComboBox* nameBox() const { return nameBox_; }
    QComboBox* hostBox() const { return hostBox_; }
    QComboBox* zoneBox() const { return zoneBox_; }
    QComboBox* portBox() const { return portBox_; }
    QLineEdit* passwordEdit() const { return passwordEdit_; }
    QPushButton* connectButton() const { return connectButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* demoButton() const { return demoButton_; }
    QCheckBox* previousLoginsBox() const { return previousBox_; }
    QTreeWidget* historyList() const { return historyList_; }

private:
    void buildWidgets();
    void loadHistory();
    void insertHistoryRow(int position, const LoginProfile& profile);
    LoginProfile typedProfile() const;
    void onHistoryClicked();
    void onAdd();
    void onRemove();
    void onConnect();
    bool anyFieldEmpty() const;
    void takeFields();
    void matchHistory();

    QComboBox* nameBox_;
    QComboBox* hostBox_;
    QComboBox* zoneBox_;
    QComboBox* portBox_;
    QLineEdit* passwordEdit_;
    QPushButton* connectButton_;
    QPushButton* cancelButton_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QPushButton* demoButton_;
    QCheckBox* previousBox_;
    QTreeWidget* historyList_;
};
