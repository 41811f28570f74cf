// The one application object of a test executable, made on first use and
// kept for the life of the process.  Application is QCoreApplication, or
// QApplication where the tests show widgets.
#pragma once

#include <QCoreApplication>

namespace tethra::testing {

template <class Application = QCoreApplication>
Application& App() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static Application* app = new Application(argc, argv);
    return *app;
}

}  // namespace tethra::testing
