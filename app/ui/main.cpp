#include <QApplication>

#include "app/scanter_app.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    CScanterApp app;
    if (!app.InitInstance()) return 0;
    return qapp.exec();
}
