#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include "application/scanter_app.h"
#include "core/conn.h"
#include "dialogs/login.h"
#include "platform/profile.h"
#include "support/scripted_prompts.h"
#include "support/ui_session.h"

namespace {

// The brace lists in the tests rely on this order: name, host, zone, port. The history list
// differs, as it puts the zone before the host.
struct Fields {
    QString name, host, zone, port;
};

// Setting the edit text also works for a value that is not among the box's items, as with a login
// outside the history.
void type(QComboBox* box, const QString& text) { box->setEditText(text); }

// The password box is always written, so leaving out the argument empties it.
void fill(CLogin& dlg, const Fields& f, const QString& password = {}) {
    type(dlg.nameBox(), f.name);
    type(dlg.hostBox(), f.host);
    type(dlg.zoneBox(), f.zone);
    type(dlg.portBox(), f.port);
    dlg.passwordEdit()->setText(password);
}

Fields shown(const CLogin& dlg) {
    return {dlg.nameBox()->currentText(), dlg.hostBox()->currentText(), dlg.zoneBox()->currentText(),
            dlg.portBox()->currentText()};
}

bool operator==(const Fields& a, const Fields& b) {
    return a.name == b.name && a.host == b.host && a.zone == b.zone && a.port == b.port;
}

// Makes a failed comparison readable, for example ben@host-ben:1247/zone-ben.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
    return out << f.name.toStdString() << "@" << f.host.toStdString() << ":" << f.port.toStdString() << "/"
               << f.zone.toStdString();
}

// Writes a history of entries with default resources, as earlier runs leave it.
void writeHistory(const std::vector<LoginProfile>& entries, int lastLogin) {
    // Starting from empty settings makes the entry numbers follow the vector: the first profile
    // becomes entry 1. That is why lastLogin can be given as a position counted from 1.
    QSettings().clear();
    for (const LoginProfile& p : entries) {
        const int n = loginHistory::append(p);
        if (!p.defaultResource.isEmpty()) loginHistory::setDefaultResource(n, p.defaultResource);
    }
    loginHistory::setLastLogin(lastLogin);
}

// Host and zone are derived from the name, so a box filled from the wrong entry is noticed:
// profile("ben") gives host-ben and zone-ben. The port is the same for each profile.
LoginProfile profile(const QString& name, const QString& resource = {}) {
    return {name, "host-" + name, "zone-" + name, "1247", resource};
}

// A click on the row, as the user makes it.
void selectRow(CLogin& dlg, int row) {
    // The row has a usable position only once the window is laid out and on screen. The rectangle
    // is in viewport coordinates, so the click goes to the viewport and not to the list itself.
    dlg.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTreeWidget* list = dlg.historyList();
    const QRect place = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
}

// The prompts object exists before the test body builds a dialog, so questions are recorded and
// answered there instead of waiting for a user.
class LoginHistoryTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
    ScriptedPrompts prompts;
};

TEST_F(LoginHistoryTest, EmptyHistoryShowsEmptyBoxesAndCheckedBox) {
    CLogin dlg;
    EXPECT_EQ(dlg.historyList()->topLevelItemCount(), 0);
    // The strings in Fields{} are null, and QString treats null and empty as equal.
    EXPECT_TRUE(shown(dlg) == Fields{});
    // With no stored choice the history is shown by default.
    EXPECT_TRUE(dlg.previousLoginsBox()->isChecked());
    EXPECT_FALSE(dlg.demoButton()->isEnabled());
    EXPECT_EQ(dlg.addButton()->text(), "Add  >>");
    EXPECT_EQ(dlg.windowTitle(), "Nimbo Login");
    QStringList headers;
    for (int c = 0; c < dlg.historyList()->columnCount(); ++c) headers << dlg.historyList()->headerItem()->text(c);
    EXPECT_EQ(headers, (QStringList{"Name", "Zone", "Server Host", "Port"}));
}

TEST_F(LoginHistoryTest, AddWritesTheSettingsLayoutOnceAndNeverAPassword) {
    CLogin dlg;
    fill(dlg, {"alice", "grid.example", "demoZone", "1247"}, "secret-typed-pw");
    QTest::mouseClick(dlg.addButton(), Qt::LeftButton);
    QTest::mouseClick(dlg.addButton(), Qt::LeftButton);  // same values: no second entry
    fill(dlg, {"bob", "grid.example", "demoZone", "1247"}, "secret-typed-pw");
    QTest::mouseClick(dlg.addButton(), Qt::LeftButton);

    QSettings settings;
    EXPECT_EQ(settings.value("History/Latest").toInt(), 2);
    EXPECT_EQ(settings.value("History/1/Name").toString(), "alice");
    EXPECT_EQ(settings.value("History/1/Host").toString(), "grid.example");
    EXPECT_EQ(settings.value("History/1/Zone").toString(), "demoZone");
    EXPECT_EQ(settings.value("History/1/Port").toString(), "1247");
    EXPECT_EQ(settings.value("History/2/Name").toString(), "bob");
    EXPECT_EQ(dlg.historyList()->topLevelItemCount(), 2);
    EXPECT_EQ(dlg.historyList()->topLevelItem(1)->text(2), "grid.example");
    EXPECT_EQ(dlg.loginLabels,
              (QStringList{"alice in demoZone at grid.example | 1247", "bob in demoZone at grid.example | 1247"}));
    for (const QString& key : settings.allKeys())
        EXPECT_FALSE(settings.value(key).toString().contains("secret-typed-pw")) << key.toStdString();
}

TEST_F(LoginHistoryTest, OpensWithTheLastLoginAndSelectingARowFillsTheBoxes) {
    writeHistory({profile("ann"), profile("ben"), profile("cat")}, 2);
    CLogin dlg;
    EXPECT_EQ(dlg.historyList()->topLevelItemCount(), 3);
    // Last login 2 is the second entry, ben, shown before any row is clicked.
    EXPECT_TRUE(shown(dlg) == (Fields{"ben", "host-ben", "zone-ben", "1247"})) << shown(dlg);
    selectRow(dlg, 2);
    EXPECT_TRUE(shown(dlg) == (Fields{"cat", "host-cat", "zone-cat", "1247"})) << shown(dlg);
    // Each box lists every value once.
    EXPECT_EQ(dlg.nameBox()->count(), 3);
    // The three profiles share port 1247, so the box lists it once.
    EXPECT_EQ(dlg.portBox()->count(), 1);
}

TEST_F(LoginHistoryTest, CheckBoxHidesTheHistoryAndIsRemembered) {
    writeHistory({profile("ann")}, 1);
    {
        // The inner scope destroys this dialog, so the next one can learn the choice only from the
        // settings.
        CLogin dlg;
        // Child widgets of a window that is not shown report isVisible() as false, so the dialog
        // must be shown for the checks to mean anything.
        dlg.show();
        EXPECT_TRUE(dlg.historyList()->isVisible());
        dlg.previousLoginsBox()->click();
        EXPECT_FALSE(dlg.historyList()->isVisible());
        EXPECT_FALSE(dlg.addButton()->isVisible());
        EXPECT_FALSE(dlg.removeButton()->isVisible());
        EXPECT_EQ(QSettings().value("ShowPreviousLogins/YesNo").toInt(), 0);
    }
    CLogin again;
    again.show();
    EXPECT_FALSE(again.previousLoginsBox()->isChecked());
    EXPECT_FALSE(again.historyList()->isVisible());
}

// The removed row counts from 0, but both last login values are entry numbers from 1, with 0
// meaning none. The two vectors hold entries 1 and 2 at indexes 0 and 1.
struct RemoveCase {
    int removedRow;  // 0-based
    int lastLoginBefore;
    std::vector<QString> namesAfter;
    std::vector<QString> resourcesAfter;
    int lastLoginAfter;
    QString shownAfter;  // name in the boxes after the removal
};

void PrintTo(const RemoveCase& c, std::ostream* out) {
    *out << "remove row " << c.removedRow << ", last login " << c.lastLoginBefore;
}

class LoginRemoveTest : public LoginHistoryTest, public ::testing::WithParamInterface<RemoveCase> {};

// Removing an entry closes the gap, and each later entry must take all its values along. With ben
// removed and last login 3, cat moves from place 3 to 2 and the last login becomes 2.
TEST_P(LoginRemoveTest, RemoveMovesLaterEntriesWithTheirResources) {
    const RemoveCase& c = GetParam();
    // The last profile has no resource on purpose: when it moves into ben's place, a leftover
    // "rescB" would show up there.
    writeHistory({profile("ann", "rescA"), profile("ben", "rescB"), profile("cat")}, c.lastLoginBefore);
    CLogin dlg;
    selectRow(dlg, c.removedRow);
    prompts.answerYes();
    QTest::mouseClick(dlg.removeButton(), Qt::LeftButton);

    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, "Do you want to delete the selected login data?");
    QSettings settings;
    EXPECT_EQ(loginHistory::latest(), 2);
    // After the move the old last place must be erased, or its keys would outlive the entry.
    EXPECT_FALSE(settings.contains("History/3/Name"));
    EXPECT_FALSE(settings.contains("History/3/DefaultResource"));
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(loginHistory::entry(n).name, c.namesAfter[n - 1]) << "entry " << n;
        EXPECT_EQ(loginHistory::entry(n).defaultResource, c.resourcesAfter[n - 1]) << "entry " << n;
        EXPECT_EQ(dlg.historyList()->topLevelItem(n - 1)->text(0), c.namesAfter[n - 1]);
    }
    EXPECT_EQ(loginHistory::lastLogin(), c.lastLoginAfter);
    EXPECT_EQ(dlg.loginLabels.size(), 2);
    EXPECT_EQ(dlg.nameBox()->currentText(), c.shownAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginRemoveTest,
                         ::testing::Values(
                             // Entry 3 moves into place 2 and LastLogin follows it.
                             RemoveCase{1, 3, {"ann", "cat"}, {"rescA", ""}, 2, "cat"},
                             // The removed entry was the last login: nothing is preselected later.
                             RemoveCase{1, 2, {"ann", "cat"}, {"rescA", ""}, 0, "cat"},
                             RemoveCase{0, 2, {"ben", "cat"}, {"rescB", ""}, 1, "ben"},
                             // The last entry goes: nothing moves, the boxes keep what they show.
                             RemoveCase{2, 1, {"ann", "ben"}, {"rescA", "rescB"}, 1, "cat"}));

TEST_F(LoginHistoryTest, RememberedLoginIsTheOneTheDialogOpensWith) {
    // The last login starts at ben, so that opening with ann below shows that remember() changed
    // it. The profile passed in has no resource, yet the stored rescA must survive.
    writeHistory({profile("ann", "rescA"), profile("ben")}, 2);
    // A known login is reused with its resource; a new one is appended.
    EXPECT_EQ(loginHistory::remember(profile("ann")), 1);
    EXPECT_EQ(loginHistory::latest(), 2);
    EXPECT_EQ(loginHistory::entry(1).defaultResource, "rescA");
    {
        CLogin dlg;
        EXPECT_EQ(dlg.nameBox()->currentText(), "ann");
    }
    EXPECT_EQ(loginHistory::remember(profile("cat")), 3);
    EXPECT_EQ(loginHistory::lastLogin(), 3);
    CLogin dlg;
    EXPECT_EQ(dlg.nameBox()->currentText(), "cat");
    EXPECT_EQ(dlg.historyList()->topLevelItemCount(), 3);
}

TEST_F(LoginHistoryTest, TheProfileFilledInIsTheOneHighlightedAndRemoveRemovesIt) {
    writeHistory({profile("ann"), profile("ben"), profile("cat")}, 2);
    CLogin dlg;
    EXPECT_EQ(dlg.nameBox()->currentText(), "ben");
    const QList<QTreeWidgetItem*> highlighted = dlg.historyList()->selectedItems();
    ASSERT_EQ(highlighted.size(), 1);
    EXPECT_EQ(highlighted.front()->text(0), "ben");
    prompts.answerYes();
    QTest::mouseClick(dlg.removeButton(), Qt::LeftButton);
    ASSERT_EQ(loginHistory::latest(), 2);
    EXPECT_EQ(loginHistory::entry(1).name, "ann");
    EXPECT_EQ(loginHistory::entry(2).name, "cat");
}

TEST_F(LoginHistoryTest, RemoveNeedsASelectedRowAndAYes) {
    writeHistory({profile("ann"), profile("ben")}, 1);
    CLogin dlg;
    // The dialog may open with the last login's row selected, so the selection is cleared first.
    // Without a row the button must not even ask.
    dlg.historyList()->clearSelection();
    QTest::mouseClick(dlg.removeButton(), Qt::LeftButton);
    EXPECT_TRUE(prompts.asked.empty());
    selectRow(dlg, 0);
    prompts.answerNo();
    QTest::mouseClick(dlg.removeButton(), Qt::LeftButton);
    EXPECT_EQ(loginHistory::latest(), 2);
    EXPECT_EQ(dlg.historyList()->topLevelItemCount(), 2);
}

// --- connecting against a real server ---

class LoginConnectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { grid_ = uitest::startGrid(); }
    static void TearDownTestSuite() { grid_.reset(); }
    void SetUp() override { QSettings().clear(); }
    void TearDown() override {
        for (ClientConn* c : opened_) closeConnection(c);
        QSettings().clear();
    }
    // A connection the dialog handed over, closed after the test.
    void own(ClientConn* conn) {
        if (conn) opened_.push_back(conn);
    }
    std::vector<ClientConn*> opened_;

    Fields alice() const {
        return {"alice", QString::fromStdString(grid_->host), QString::fromStdString(grid_->zone),
                QString::number(grid_->port)};
    }

    static std::unique_ptr<TestGrid> grid_;
    ScriptedPrompts prompts;
    CScanterApp app;
};

std::unique_ptr<TestGrid> LoginConnectTest::grid_;

// The fields come from a function because host and port are known only once the grid runs, which
// is after the test parameters are created. Lambdas without captures convert to this pointer type.
// The expected message is a fragment, matched with contains().
struct RefusalCase {
    const char* what;
    Fields (*fields)(const Fields& good);
    const char* password;
    const char* expectedMessage;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

class LoginRefusalTest : public LoginConnectTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoginRefusalTest, RefusedLoginSaysWhyAndStaysOpen) {
    const RefusalCase& c = GetParam();
    CLogin dlg;
    dlg.show();
    fill(dlg, c.fields(alice()), c.password);
    QTest::mouseClick(dlg.connectButton(), Qt::LeftButton);
    ASSERT_EQ(prompts.messages().size(), 1) << c.what;
    EXPECT_TRUE(prompts.messages()[0].contains(c.expectedMessage)) << prompts.messages()[0].toStdString();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(dlg.connection, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(QSettings().contains("History/LastLogin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginRefusalTest,
    ::testing::Values(RefusalCase{"empty port",
                                  [](const Fields& f) {
                                      return Fields{f.name, f.host, f.zone, ""};
                                  },
                                  "x", "At least one field is empty!"},
                      RefusalCase{"empty password", [](const Fields& f) { return f; }, "",
                                  "At least one field is empty!"},
                      RefusalCase{"wrong password", [](const Fields& f) { return f; }, "not-the-password",
                                  "nimbo login error: CAT_INVALID_AUTHENTICATION (wrong user name or password)"},
                      RefusalCase{"no server on the port",
                                  [](const Fields& f) {
                                      return Fields{f.name, f.host, f.zone, "1"};
                                  },
                                  "x", "connectToRhost failed\nThe server on 127.0.0.1 is probably down."},
                      RefusalCase{"port not a number",
                                  [](const Fields& f) {
                                      return Fields{f.name, f.host, f.zone, "port"};
                                  },
                                  "x", "The server on 127.0.0.1 is probably down."},
                      // Beyond 65535 the number would wrap round to another port.
                      RefusalCase{"port out of range",
                                  [](const Fields& f) {
                                      return Fields{f.name, f.host, f.zone, QString::number(f.port.toInt() + 65536)};
                                  },
                                  uitest::ALICE_PW.c_str(), "The server on 127.0.0.1 is probably down."}));

TEST_F(LoginConnectTest, LoginMatchingAHistoryEntryHandsOverItsResource) {
    const Fields f = alice();
    writeHistory({profile("ann", "rescA"), {f.name, f.host, f.zone, f.port, "demoResc2"}}, 1);
    CLogin dlg;
    dlg.show();
    // The first entry is preselected; choose alice's.
    selectRow(dlg, 1);
    dlg.passwordEdit()->setText(QString::fromStdString(uitest::ALICE_PW));
    QTest::mouseClick(dlg.connectButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    own(dlg.connection);
    ASSERT_NE(dlg.connection, nullptr);
    EXPECT_EQ(dlg.connection->authenticated, 1);
    EXPECT_EQ(dlg.historyIndex, 2);
    EXPECT_EQ(dlg.defaultResource, "demoResc2");
    EXPECT_EQ(dlg.passwordText.toStdString(), uitest::ALICE_PW);
    EXPECT_EQ(QSettings().value("History/LastLogin").toInt(), 2);
}

TEST_F(LoginConnectTest, LoginOutsideTheHistoryIsAllowedAndNotAdded) {
    CLogin dlg;
    dlg.show();
    fill(dlg, alice(), QString::fromStdString(uitest::ALICE_PW));
    QTest::mouseClick(dlg.connectButton(), Qt::LeftButton);
    own(dlg.connection);
    ASSERT_NE(dlg.connection, nullptr);
    EXPECT_EQ(dlg.historyIndex, -1);
    EXPECT_TRUE(dlg.defaultResource.isEmpty());
    EXPECT_EQ(loginHistory::latest(), 0);
}

// The host field may list several servers of the zone; nothing listens on
// 127.0.0.2, so the login goes on to the grid's server.
TEST_F(LoginConnectTest, AListOfServersLogsInThroughTheFirstThatAnswers) {
    Fields f = alice();
    f.host = "127.0.0.2:" + f.port + ", " + f.host;
    CLogin dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    fill(dlg, f);
    dlg.passwordEdit()->setFocus();
    for (const char ch : uitest::ALICE_PW) QTest::keyClick(dlg.windowHandle(), ch);
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    own(dlg.connection);
    ASSERT_NE(dlg.connection, nullptr) << prompts.messages().join("|").toStdString();
    EXPECT_STREQ(dlg.connection->host, "127.0.0.1");
    EXPECT_EQ(dlg.connection->authenticated, 1);
}

TEST_F(LoginConnectTest, WithAProfileLoadedThePasswordHasTheFocusAndEnterConnects) {
    const Fields f = alice();
    writeHistory({{f.name, f.host, f.zone, f.port, {}}}, 1);
    CLogin dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(QApplication::focusWidget(), dlg.passwordEdit());
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(uitest::ALICE_PW));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    own(dlg.connection);
    EXPECT_NE(dlg.connection, nullptr);
    EXPECT_EQ(dlg.historyIndex, 1);
    EXPECT_TRUE(prompts.messages().isEmpty()) << prompts.messages().join("|").toStdString();
}

}  // namespace
