#include "document/account_page.h"

#include <string>

#include "platform/html.h"

QString accountPage(const ClientConn& conn, const nimboWinUserInfo& info) {
    QString page = "<html><body bgcolor=#CCCC99><h1>Nimbo User Account Info</h1>\n";
    page += "<table border=2 cellpadding=2 cols=2 frame=box>\n";
    const std::pair<const char*, QString> rows[] = {
        {"<tr><td>Nimbo User Name</td><td><I>", htmlText(std::string(conn.clientUser.userName))},
        {"<tr><td>Nimbo Zone</td><td><I>", htmlText(std::string(conn.clientUser.koltZone))},
        {"<tr><td>Nimbo Host</td><td><I>", htmlText(std::string(conn.host))},
        {"<tr><td>Nimbo Port</td><td><I>", QString::number(conn.portNum)},
        {"<tr><td>ID</td><td><I>", htmlText(info.id)},
        {"<tr><td>Type</td><td><I>", htmlText(info.type)},
        {"<tr><td>DN</td><td><I>", htmlText(info.dn)},
        {"<tr><td>Info</td><td><I>", htmlText(info.info)},
        {"<tr><td>Comment</td><td><I>", htmlText(info.comment)},
        {"<tr><td>Create Time</td><td><I>", htmlText(info.createTime)},
        {"<tr><td>Modify Time</td><td><I>", htmlText(info.modifyTime)},
    };
    for (const auto& [opening, value] : rows) page += QString::fromLatin1(opening) + value + "</I></td></tr>\n";
    for (const std::string& group : info.groups)
        page += "<tr><td>Member of Group</td> <td><I>" + htmlText(group) + "</I></td></tr>\n";
    page += "</table></body></html>";
    return page;
}
