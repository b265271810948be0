/*
 * Builds a generator on the Qt event loop and user interface, initialises it and prints its e-mail
 * subject.
 */
#include <twsupport/qt/twsupport_qt.h>
#include <twsupport/twsupport.h>

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    twsupport::qt::QtEventLoop loop;
    twsupport::qt::QtUserInterface ui;
    twsupport::SupportFileGenerator generator({&ui, &loop});
    generator.InitNew();
    std::printf("qt subject=%s\n", generator.EmailSubject().c_str());
    return 0;
}
