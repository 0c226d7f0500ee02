/*
 * Builds one HTML string from a metadata record: a heading, the single values as labelled lines,
 * then one table per replica. The record holds its replicas as parallel lists joined by index, and
 * the length of replNums sets the number of tables.
 */
#include "views/system_metadata_page.h"

#include <string>
#include <vector>

#include "platform/html.h"

namespace {

// The value is escaped here, so the table rows add it as it is. With three replica numbers but two
// hosts, the third table gets an empty host cell.
QString at(const std::vector<std::string>& values, size_t i) {
    return i < values.size() ? htmlText(values[i]) : QString();
}

}  // namespace

QString systemMetadataPage(const nimboWinSystemMetadata& meta) {
    const QString objectName = htmlText(meta.collPath) + "/" + htmlText(meta.dataName);
    QString page = "<html><body bgcolor=#CCCC99><h1>System Metadata for Object: " + objectName + "</h1><hr>";
    page += "<p><pre>";
    page += "Nimbo Object Name: " + objectName + "\n";
    const std::pair<const char*, const std::string*> fields[] = {
        {"Nimbo Object id: ", &meta.id}, {"Version: ", &meta.version},   {"Type: ", &meta.type},
        {"Size: ", &meta.size},          {"Zone: ", &meta.zone},         {"Owner: ", &meta.owner},
        {"Status: ", &meta.status},      {"Checksum: ", &meta.checksum}, {"Expiry: ", &meta.expiry},
    };
    // The line breaks show because these lines stand inside the pre element.
    for (const auto& [label, value] : fields) page += QString::fromLatin1(label) + htmlText(*value) + "\n";
    page += "Comments: " + htmlText(meta.comments) + "<hr>";
    for (size_t i = 0; i < meta.replNums.size(); ++i) {
        // Counts tables from 1 and is not the catalogue's number: a first replica numbered 0 is
        // headed #1 and shows 0 in its first row.
        page += QStringLiteral("<p>Replica #%1<br>").arg(i + 1);
        page += "<p><table border=2 cellpadding=2 frame=box>\n";
        const std::pair<const char*, QString> rows[] = {
            {"<tr><td>Replica Number</td> <td>", at(meta.replNums, i)},
            {"<tr><td>Replica Status</td> <td>", at(meta.replStatuses, i)},
            {"<tr><td>Storage Resouce Group</td> <td>", at(meta.rescGroups, i)},
            {"<tr><td>Storage Resource</td> <td>", at(meta.rescNames, i)},
            {"<tr><td>Storgae Host</td> <td>", at(meta.rescHosts, i)},
            {"<tr><td>File Path in Vault</td> <td>", at(meta.physicalPaths, i)},
            {"<tr><td>Create Time</td> <td>", at(meta.createTimes, i)},
            {"<tr><td>Modify Time</td> <td>", at(meta.modifyTimes, i)},
        };
        // Each opening text ends inside the second cell, so cell and row are closed here.
        for (const auto& [opening, value] : rows) page += QString::fromLatin1(opening) + value + "</td></tr>\n";
        page += "</table></p><br>";
    }
    page += "</body></html>";
    return page;
}
