/*
 * Names that a default-constructed QSettings reads, so set them before creating one.
 */
#include "platform/app_identity.h"

#include <QCoreApplication>

void setAppIdentity() {
    QCoreApplication::setOrganizationName("Corvane Data Lab");
    QCoreApplication::setApplicationName("Nimbo");
    QCoreApplication::setApplicationVersion(NIMBO_VERSION);
}
