// The program's entry: the fatal log first, then the runtime environment, the application
// object with the product's identity and Qt's Chinese texts, and the main window until its event
// loop ends.

#include "app/app_env.h"
#include "pipeline/image_processor.h"
#include "platform/heap_headroom.h"
#include "platform/qt/app_identity.h"
#include "platform/qt/fatal_log.h"
#include "platform/qt/process_exit.h"
#include "platform/qt/qt_translations.h"
#include "platform/temp_folder.h"
#include "main_window.h"

#include <QApplication>
#include <QString>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    // Never fails: without a fatal log the program runs without crash reports.
    tessavo::platform::start_fatal_log();
    tessavo::platform::keep_heap_headroom();
    try {
        // OpenCV's own copies of photo bytes stay in the user's temporary folder, never in a
        // shared /tmp; set before any thread or decode starts.
        try {
            tessavo::pipeline::set_decoder_temp_folder(tessavo::platform::temp_dir());
        } catch (const std::exception&) {
            // A temporary folder planted by someone else is refused where it is used; the program
            // still starts, and OpenCV keeps its own unique names in /tmp.
        }
        tessavo::app::init_environment(argc > 0 && argv[0] != nullptr ? argv[0] : "");

        // Qt's own command-line options (a style, a platform) take effect; the program reads none.
        QApplication app(argc, argv);
        tessavo::platform::apply_application_identity(QString::fromUtf8(tessavo::app::APP_NAME_CN),
                                                      QString::fromUtf8(tessavo::app::APP_NAME));
        // Without the catalogue Qt's dialogs stay in English; nothing else depends on it.
        tessavo::platform::install_qt_chinese_translations();
        MainWindow window;
        window.show();
        // Ends here, with threads that may still run left to the process.
        tessavo::platform::end_process(app.exec());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Tessavo: start-up failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Tessavo: start-up failed\n");
    }
    tessavo::platform::end_process(1);
}
