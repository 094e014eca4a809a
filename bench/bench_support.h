#pragma once

// What the benchmarks of widgets and of the window share: one offscreen application.

#include <QApplication>

namespace tessavo::bench {

// The one application of the process, offscreen unless a platform is given.
inline QApplication& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

}  // namespace tessavo::bench
