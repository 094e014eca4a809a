#pragma once

// The publisher check a downloaded installer must pass before the hand-over.

#include <functional>
#include <stdexcept>
#include <string>

namespace tessavo::platform {

struct InstallerSignatureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns when the installer at `path` carries a valid, trusted signature of the publisher that
// signs the running program; throws InstallerSignatureError naming the reason otherwise. Linux
// has no such signature and this program carries none, so the check fails closed: it always
// throws unless a test has installed its own verifier.
void verify_installer_signature(const std::string& path);

// Test seam: a verifier that replaces the platform's check (it throws to refuse). An empty
// function restores the platform's check.
using InstallerVerifier = std::function<void(const std::string& path)>;
void set_installer_verifier_for_testing(InstallerVerifier verifier);

}  // namespace tessavo::platform
