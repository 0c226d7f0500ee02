#pragma once

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

#include "core/conn.h"
#include "services/manage.h"
#include "services/model.h"
#include "services/transfer.h"

namespace uitest {

// Objects the dialog tests need on the server, made through the services
// directly (outside any dialog), each failing the test when it fails.
class GridObjects {
public:
    explicit GridObjects(ClientConn*& conn) : conn_(conn) {}

    // A collection (parents must exist).
    bool mkcoll(const std::string& path) { return nimboWinCreateCollection(conn_, path) >= 0; }

    // A data object coll/name holding content.
    bool put(const std::string& coll, const std::string& name, const std::string& content = "x") {
        const std::string local = localFile(name, content);
        nimboWinDataobj out;
        return nimboWinUploadFile(conn_, "demoResc", coll, local, true, out) >= 0;
    }

    // A local file in this object's temporary folder.
    std::string localFile(const std::string& name, const std::string& content) {
        std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string localDir() const { return dir_.path().toStdString(); }

private:
    ClientConn*& conn_;
    QTemporaryDir dir_;
};

}  // namespace uitest
