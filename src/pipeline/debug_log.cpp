#include "pipeline/debug_log.h"

namespace tessavo::pipeline {

void _log(const std::string&) {}  // not built yet

}  // namespace tessavo::pipeline
