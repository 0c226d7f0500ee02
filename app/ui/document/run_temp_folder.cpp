/*
 * Creates the folder at the first call and hands out the same path until the application object is
 * destroyed.
 */
#include "document/run_temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Lives as a child of the application object, so the folder goes when the
// application does.
class RunTempFolderHolder : public QObject {
public:
    explicit RunTempFolderHolder(const QString& base)
        : QObject(QCoreApplication::instance()), dir(base + QStringLiteral("/open-XXXXXX")) {}
    QTemporaryDir dir;
};

// Becomes null by itself when the application deletes the holder, so no dangling pointer is left.
QPointer<RunTempFolderHolder> g_holder;

}  // namespace

std::string runTempFolder() {
    if (!QCoreApplication::instance()) return {};
    if (!g_holder) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // The base must exist first, since QTemporaryDir does not create missing parents.
        if (base.isEmpty() || !QDir().mkpath(base)) return {};
        g_holder = new RunTempFolderHolder(base);
    }
    if (!g_holder->dir.isValid()) return {};
    return g_holder->dir.path().toStdString();
}
