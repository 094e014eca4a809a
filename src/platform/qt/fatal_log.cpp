#include "platform/qt/fatal_log.h"

#include "inference/diag_log.h"
#include "platform/crash_handler.h"
#include "platform/temp_folder.h"

namespace tessavo::platform {

std::string fatal_log_header(std::chrono::system_clock::time_point when) {
    // The diagnostic log's time stamp, with a blank where it has the ISO "T".
    std::string stamp = detector::diag_timestamp(when);
    std::string::size_type t = stamp.find('T');
    if (t != std::string::npos) stamp[t] = ' ';
    return "\n=== start " + stamp + " ===\n";
}

std::string fatal_log_path() { return join_path(temp_dir(), "qrn_fatal.log"); }

bool start_fatal_log() {
    try {
        return open_fatal_log(fatal_log_path(), fatal_log_header(std::chrono::system_clock::now()));
    } catch (...) {
        // The crash log is a help, never a reason not to start.
        return false;
    }
}

}  // namespace tessavo::platform
