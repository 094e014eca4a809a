#pragma once

// Sets an environment variable for the life of the object and restores the old value after.

#include <optional>
#include <string>

namespace tessavo::testing {

class ScopedEnv {
public:
    // `value` none unsets the variable.
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tessavo::testing
