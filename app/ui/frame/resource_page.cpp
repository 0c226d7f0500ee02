/*
 * Builds the page of one storage resource as a single HTML string. resourcePageHtml writes the
 * heading and picks the table by info.isGroup; both table builders leave their table open, and
 * resourcePageHtml closes it together with the page.
 */
#include "frame/resource_page.h"

#include "platform/html.h"

namespace {

// Only value is escaped; label enters the markup as it is, so pass fixed text there.
QString row(const QString& label, const std::string& value) {
    return "<tr><td>" + label + "</td> <td><I>" + htmlText(value) + "</I></td></tr>\n";
}

QString groupRows(const nimboWinResourceInfo& info) {
    QString rows =
        "<p>It is a group resouce and includes following resouces:</p>\n"
        "<table border=2 cellpadding=2 cols=2 frame=box>\n";
    // Members are numbered from 1 in list order: two members give "Resource #1" and "Resource #2".
    int number = 1;
    for (const std::string& member : info.members) rows += row(QString("Resource #%1").arg(number++), member);
    return rows;
}

QString resourceRows(const nimboWinResourceInfo& info) {
    return "<table border=2 cellpadding=2 cols=2 frame=box>\n" + row("Name", info.name) + row("ID", info.id) +
           row("Zone", info.zone) + row("Type", info.type) + row("Class", info.rescClass) +
           row("Location", info.location) + row("Vault", info.vaultPath) + row("Free Space", info.freeSpace) +
           row("Status", info.status) + row("info", info.info) + row("comment", info.comment) +
           row("Create Time", info.createTime) + row("Modify Time", info.modifyTime);
}

}  // namespace

QString resourcePageHtml(const std::string& name, const nimboWinResourceInfo& info) {
    return "<html><body bgcolor=#CCCC99><h1>Info for the Resource: " + htmlText(name) + "</h1>\n" +
           (info.isGroup ? groupRows(info) : resourceRows(info)) + "</table></body></html>";
}
