#include "platform/qt/process_exit.h"

#include "inference/temp_model_files.h"

#include <cstdio>
#include <cstdlib>

namespace tessavo::platform {

void end_process(int code) {
    try {
        detector::_cleanup_temp_files();
    } catch (...) {
        // Deletion errors are ignored, as at any normal exit.
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tessavo::platform
