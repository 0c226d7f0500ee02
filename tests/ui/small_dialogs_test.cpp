/*
 * Checks the small dialogs, the account page and the page viewer by filling in their controls,
 * clicking, and comparing the prompts, the document's fields and the state of the server. Most
 * fixture tests open a UiSession on the shared grid, build a dialog on its document, show it and
 * press OK or reject it. Failures of the server and questions to the user arrive in the session's
 * scripted prompts, whose log is cleared where a loop needs a fresh count. The viewer tests at the
 * end need no grid.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include "dialogs/about_dlg.h"
#include "dialogs/change_passwd_dlg.h"
#include "dialogs/dialog_web_disp.h"
#include "dialogs/hyperlink.h"
#include "dialogs/preference_dlg.h"
#include "document/account_page.h"
#include "platform/server_call.h"
#include "services/browse.h"
#include "services/manage.h"
#include "services/transfer.h"
#include "support/ui_session.h"

namespace {

// Lives from suite set-up to tear-down, so changes made on the server by one test are still there
// for the next.
std::unique_ptr<TestGrid> g_grid;

class SmallDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QSettings().clear();
        g_grid = uitest::startGrid();
        // carol exists for the test that really changes a password; alice and bob keep theirs, so
        // their tests do not depend on the order of running.
        g_grid->addUser("carol", "carol-first-pw");
    }
    static void TearDownTestSuite() { g_grid.reset(); }
};

// The dialog must hold a button box with an OK button. The slots run inside the click, so callers
// can check results straight afterwards.
void clickOk(QDialog& dlg) {
    auto* buttons = dlg.findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// --- password ---

struct RefusalCase {
    // Plain pointers: a string whose c_str() is stored here must outlive the case table.
    const char* current;
    const char* fresh;
    const char* retyped;
    const char* message;
};

TEST_F(SmallDialogsTest, PasswordDialogRefusesBadInputWithoutCallingTheServer) {
    uitest::UiSession s(*g_grid, "bob", uitest::BOB_PW);
    const std::string bob = uitest::BOB_PW;
    // A trailing blank makes a different password; the case using it fails if the dialog trims its
    // input.
    const std::string bobBlank = bob + " ";
    // The order of the checks matters too: an empty new password with "n1" retyped also fails to
    // match, yet the message about the empty field is expected.
    const RefusalCase cases[] = {
        {"", "n1", "n1", "Please enter the current password!"},
        {bob.c_str(), "", "n1", "Please enter the new password!"},
        {bob.c_str(), "n1", "", "Please re-enter the new password!"},
        {"wrong", "n1", "n1", "The input of the current password is incorrect!"},
        {bobBlank.c_str(), "n1", "n1", "The input of the current password is incorrect!"},
        {bob.c_str(), "n1", "n2", "The new password does not match the re-typed one!"},
    };
    for (const RefusalCase& c : cases) {
        // Empties the log so that the comparison below sees this case's message alone.
        s.prompts.clear();
        CChangePasswdDlg dlg(s.doc);
        EXPECT_EQ(dlg.windowTitle(), "Change Password Dialog");
        dlg.show();
        dlg.currentEdit()->setText(c.current);
        dlg.newEdit()->setText(c.fresh);
        dlg.retypedEdit()->setText(c.retyped);
        clickOk(dlg);
        EXPECT_EQ(s.prompts.messages(), QStringList{c.message});
        EXPECT_TRUE(dlg.isVisible()) << c.message;
    }
    EXPECT_EQ(s.doc->loginPassword, bob);
    // Logging in with the old password shows that none of the refused attempts reached the server.
    // The test owns this connection and closes it.
    ClientConn* again = uitest::connect(*g_grid, "bob", bob);
    EXPECT_NE(again, nullptr);
    if (again) closeConnection(again);
}

TEST_F(SmallDialogsTest, ChangedPasswordIsTheOneTheNextLoginNeeds) {
    uitest::UiSession s(*g_grid, "carol", "carol-first-pw");
    for (const char* next : {"carol-second-pw", "carol-third-pw"}) {
        // Copied before OK is pressed, because a successful change overwrites loginPassword; the
        // old value is needed again for the last check of the round.
        const std::string previous = s.doc->loginPassword;
        s.prompts.clear();
        CChangePasswdDlg dlg(s.doc);
        dlg.show();
        dlg.currentEdit()->setText(QString::fromStdString(previous));
        dlg.newEdit()->setText(next);
        dlg.retypedEdit()->setText(next);
        clickOk(dlg);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(s.prompts.messages(), QStringList{"Change Password succeeded."});
        EXPECT_EQ(s.frame->statusText(), "Change Password succeeded.");
        // The second change is checked against the first one's result.
        EXPECT_EQ(s.doc->loginPassword, next);
        ClientConn* fresh = uitest::connect(*g_grid, "carol", next);
        EXPECT_NE(fresh, nullptr) << next;
        if (fresh) closeConnection(fresh);
        // The old password must stop working. In the second round that is "carol-second-pw", which
        // the first round had set.
        EXPECT_EQ(uitest::connect(*g_grid, "carol", previous), nullptr);
    }
}

TEST_F(SmallDialogsTest, FailedPasswordChangeReportsAndStillCloses) {
    uitest::UiSession s(*g_grid, "alice", uitest::ALICE_PW);
    // Sixty characters pass the dialog's own checks and are refused only when the change is
    // attempted.
    const QString tooLong(60, 'p');
    CChangePasswdDlg dlg(s.doc);
    dlg.show();
    dlg.currentEdit()->setText(QString::fromStdString(uitest::ALICE_PW));
    dlg.newEdit()->setText(tooLong);
    dlg.retypedEdit()->setText(tooLong);
    clickOk(dlg);
    // Accepted means just that the dialog closed, not that the change worked; the message and the
    // unchanged loginPassword tell the failure.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(s.prompts.messages().size(), 1);
    // Compares only the start, leaving open what follows the error name.
    EXPECT_TRUE(s.prompts.messages()[0].startsWith("Change Password error: PASSWORD_EXCEEDS_MAX_SIZE"))
        << s.prompts.messages()[0].toStdString();
    EXPECT_EQ(s.prompts.asked[0].caption, "Error Message");
    EXPECT_EQ(s.doc->loginPassword, uitest::ALICE_PW);
}

// --- preferences ---

struct PreferenceCase {
    // Each holds 0 or 1, as the document's fields do.
    unsigned char upload, paste, permanent;
};

TEST_F(SmallDialogsTest, PreferencesShowTheDocumentAndOkStoresCancelDoesNot) {
    uitest::UiSession s(*g_grid, "alice", uitest::ALICE_PW);
    // Each flag is tried with both values, so a control that ignores the document fails in at
    // least one case.
    const PreferenceCase cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {1, 1, 1}};
    for (const PreferenceCase& c : cases) {
        s.doc->overwriteOnUpload = c.upload;
        s.doc->overwriteOnPaste = c.paste;
        s.doc->deletePermanently = c.permanent;
        CPreferenceDlg dlg(s.doc);
        EXPECT_EQ(dlg.overwriteOnUploadBox()->isChecked(), c.upload == 1);
        EXPECT_EQ(dlg.overwriteOnPasteBox()->isChecked(), c.paste == 1);
        EXPECT_EQ(dlg.deletePermanentlyButton()->isChecked(), c.permanent == 1);
        EXPECT_EQ(dlg.deleteIntoTrashButton()->isChecked(), c.permanent == 0);

        // Flip everything, cancel: nothing changes; flip again, OK: stored.
        dlg.show();
        // The two delete buttons form an either-or pair, so the choice is flipped by checking the
        // other button rather than unchecking the current one.
        dlg.overwriteOnUploadBox()->setChecked(c.upload == 0);
        dlg.overwriteOnPasteBox()->setChecked(c.paste == 0);
        (c.permanent ? dlg.deleteIntoTrashButton() : dlg.deletePermanentlyButton())->setChecked(true);
        dlg.reject();
        EXPECT_EQ(s.doc->overwriteOnUpload, c.upload);
        EXPECT_EQ(s.doc->overwriteOnPaste, c.paste);
        EXPECT_EQ(s.doc->deletePermanently, c.permanent);
        // No control is touched after the reject: the dialog keeps its flipped controls while
        // hidden, and OK stores those. For the case {1, 0, 1} the document ends with 0, 1, 0.
        dlg.show();
        clickOk(dlg);
        EXPECT_EQ(s.doc->overwriteOnUpload, c.upload ? 0 : 1);
        EXPECT_EQ(s.doc->overwriteOnPaste, c.paste ? 0 : 1);
        EXPECT_EQ(s.doc->deletePermanently, c.permanent ? 0 : 1);
    }
}

// Adds both kinds of children, so 2 data objects and 1 collection give 3. Both requests share one
// ServerCall::run.
int trashCount(ClientConn* conn, const std::string& trash) {
    std::vector<nimboWinDataobj> objects;
    std::vector<nimboWinCollection> collections;
    ServerCall::run([&] {
        nimboWinGetChildDataobjs(conn, trash, objects);
        nimboWinGetChildCollections(conn, trash, collections);
    });
    return static_cast<int>(objects.size() + collections.size());
}

TEST_F(SmallDialogsTest, CleanTrashAsksEmptiesTheTrashAndSurvivesCancel) {
    uitest::UiSession s(*g_grid, "alice", uitest::ALICE_PW);
    const std::string coll = g_grid->home("alice") + "/to-trash";
    ASSERT_GE(ServerCall::run([&] { return nimboWinCreateCollection(s.doc->conn, coll); }), 0);
    // This delete leaves the collection in the trash, which the count below confirms. Without
    // something there, the later checks for "still full" and "now empty" would prove nothing.
    ASSERT_GE(ServerCall::run([&] { return nimboWinDeleteCollection(s.doc->conn, coll, false, true); }), 0);
    const std::string trash = g_grid->trash("alice");
    ASSERT_GT(trashCount(s.doc->conn, trash), 0);

    CPreferenceDlg dlg(s.doc);
    EXPECT_EQ(dlg.windowTitle(), "User Preference Dialog");
    dlg.show();
    // An unsaved change made on purpose: cleaning the trash must not store it, and the reject at
    // the end must drop it.
    dlg.overwriteOnPasteBox()->setChecked(true);
    s.prompts.answerNo();
    QTest::mouseClick(dlg.cleanTrashButton(), Qt::LeftButton);
    EXPECT_GT(trashCount(s.doc->conn, trash), 0);
    EXPECT_EQ(s.prompts.asked.back().text, "Are you sure you want to permanently delete data in trash area?");

    s.prompts.answerYes();
    QTest::mouseClick(dlg.cleanTrashButton(), Qt::LeftButton);
    // messages() leaves out yes/no questions, so neither the refused nor the confirmed one appears
    // here.
    EXPECT_EQ(s.prompts.messages(), QStringList{"Files/collections in trash area are cleaned!"});
    EXPECT_TRUE(dlg.isVisible());
    dlg.reject();
    // Counted after the reject, since cancelling the dialog does not bring the trash back.
    EXPECT_EQ(trashCount(s.doc->conn, trash), 0);
    EXPECT_EQ(s.doc->overwriteOnPaste, 0);
}

// --- account page ---

TEST_F(SmallDialogsTest, AccountPageShowsTheUserAndServerValuesAsText) {
    uitest::UiSession s(*g_grid, "alice", uitest::ALICE_PW);
    QString page;
    // The text is read inside the script, while the dialog exists; route() returns only after the
    // script has run, so page is filled by then.
    s.prompts.answerDialog([&](QDialog& d) {
        page = dynamic_cast<CDialogWebDisp&>(d).browser()->toPlainText();
        return QDialog::Accepted;
    });
    s.app.router()->route(cmd::UserInfo);
    EXPECT_TRUE(page.contains("alice")) << page.toStdString();
    EXPECT_TRUE(page.contains(QString::fromStdString(g_grid->zone)));

    // The server refuses such names, but the page must not trust it.
    nimboWinUserInfo hostile;
    // Markup in these values must come out as literal text. If it were not escaped, toPlainText()
    // would give "x" for "<b>x</b>" and nothing of the image tag.
    hostile.type = "<b>x</b>";
    hostile.comment = "<img src=\"http://example.invalid/a.png\">";
    hostile.groups = {"<b>x</b>", "a & b"};
    CDialogWebDisp shown(accountPage(*s.doc->conn, hostile), nullptr);
    const QString text = shown.browser()->toPlainText();
    // Two, once from the type and once from the first group.
    EXPECT_EQ(text.count("<b>x</b>"), 2) << text.toStdString();
    EXPECT_TRUE(text.contains("<img src=\"http://example.invalid/a.png\">"));
    EXPECT_TRUE(text.contains("a & b"));
}

// --- about box and links ---

TEST_F(SmallDialogsTest, AboutBoxNamesTheVersionsAndTheBuildDate) {
    ScriptedPrompts prompts;
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About Nimbo Explorer");
    // The pattern allows a single space before the day, so a one-digit day must not be padded with
    // a second one.
    const QRegularExpression form("^Nimbo Explorer\nVersion kolt2\\.3d\n\\(Build [A-Z][a-z]{2} \\d{1,2} \\d{4}\\)$");
    EXPECT_TRUE(form.match(about.versionLabel()->text()).hasMatch()) << about.versionLabel()->text().toStdString();
    EXPECT_TRUE(about.mailLink()->target().startsWith("mailto:"));
    EXPECT_TRUE(about.webLink()->target().startsWith("https://"));
}

TEST_F(SmallDialogsTest, HyperlinkColoursHoverAndClick) {
    ScriptedPrompts prompts;
    QWidget window;
    // With an empty text the link shows its target. The window owns this link and deletes it.
    auto* link = new CHyperLink("", "https://example.invalid/page", &window);
    window.show();
    EXPECT_EQ(link->text(), "https://example.invalid/page");
    EXPECT_EQ(link->toolTip(), "https://example.invalid/page");
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(link->currentColor(), QColor(0, 0, 255));
    EXPECT_FALSE(link->font().underline());

    // The events are sent straight to the widget, so the test does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(link, &enter);
    EXPECT_EQ(link->currentColor(), QColor(255, 0, 0));
    EXPECT_TRUE(link->font().underline());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_FALSE(link->font().underline());

    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].kind, "url");
    EXPECT_EQ(prompts.asked[0].text, "https://example.invalid/page");
    EXPECT_TRUE(link->visited());
    EXPECT_EQ(link->currentColor(), QColor(0, 0, 128));
    // The palette is what the label is drawn with, so it has to follow the colour reported by
    // currentColor().
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 128));

    // Lives on the stack although it has a parent. Being declared after window, it is destroyed
    // first and leaves the parent's child list, so it is not deleted twice. Here the fallback goes
    // the other way: an empty target takes the text.
    CHyperLink named("Write to us", "", &window);
    EXPECT_EQ(named.target(), "Write to us");

    // A target the desktop cannot open is told, and the link stays unvisited.
    prompts.openSucceeds = false;
    QTest::mouseClick(&named, Qt::LeftButton);
    EXPECT_FALSE(named.visited());
    ASSERT_EQ(prompts.messages().size(), 1);
    EXPECT_TRUE(prompts.messages()[0].startsWith("Unable to open hyperlink:\n\n"))
        << prompts.messages()[0].toStdString();
}

}  // namespace

namespace {

// A page names images on this machine and inline; the viewer loads neither.
TEST(PageViewer, LoadsNoImageAPageNames) {
    QTemporaryDir dir;
    const QString png = dir.filePath("secret.png");
    // A real, readable picture, so that a viewer which did load it would return a non-null image.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(png);
    const QUrl local = QUrl::fromLocalFile(png);
    // The same picture's bytes, read back from the file and carried in the address itself, so no
    // file access would be needed to show it.
    const QUrl inlined(QStringLiteral("data:image/png;base64,") + QString::fromLatin1([&] {
                           QFile f(png);
                           f.open(QIODevice::ReadOnly);
                           return f.readAll().toBase64();
                       }()));
    // Both addresses are filled in by one arg() call, so a percent sign followed by digits in the
    // first is not taken for a placeholder.
    const QString page = QStringLiteral("<html><body><img src=\"%1\"><img src=\"%2\"></body></html>")
                             .arg(local.toString(), inlined.toString());
    CDialogWebDisp dialog(page, nullptr);
    for (const QUrl& url : {local, inlined}) {
        // Asks the document as its layout would. The answer may come as an image, a pixmap or raw
        // bytes, so all three forms are checked.
        const QVariant loaded = dialog.browser()->document()->resource(QTextDocument::ImageResource, url);
        EXPECT_TRUE(loaded.value<QImage>().isNull()) << url.toString().left(40).toStdString();
        EXPECT_TRUE(loaded.value<QPixmap>().isNull());
        EXPECT_TRUE(loaded.toByteArray().isEmpty());
    }
}

}  // namespace

namespace {

// The info pages have a light background of their own; under a dark
// desktop palette their text must still be dark, not the palette's light text.
TEST(PageViewer, APageWithItsOwnBackgroundHasDarkTextUnderADarkPalette) {
    // The palette belongs to the whole application and is put back at the end for the tests that
    // follow.
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, QColor(0x15, 0x16, 0x18));
    QApplication::setPalette(dark);
    {
        // Built after the palette is set, and destroyed by the end of the block before the palette
        // is restored.
        CDialogWebDisp dialog(QStringLiteral("<html><body bgcolor=#CCCC99><h1>Title</h1><p>words</p></body></html>"),
                              nullptr);
        QTextCursor cursor(dialog.browser()->document());
        // charFormat() describes the character before the cursor, so the cursor has to step past
        // the first letter of the title.
        cursor.movePosition(QTextCursor::NextCharacter);
        // Text without a colour of its own would be drawn in the palette's.
        const QBrush text = cursor.charFormat().foreground();
        ASSERT_NE(text.style(), Qt::NoBrush);
        // Lightness runs from 0 to 255. The palette's text colour, with 0xe8 in each channel, has
        // 232 and would fail; black has 0.
        EXPECT_LT(text.color().lightness(), 80) << text.color().name().toStdString();
    }
    QApplication::setPalette(saved);
}

}  // namespace
