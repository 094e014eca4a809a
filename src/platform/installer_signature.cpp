#include "platform/installer_signature.h"

#include <mutex>

namespace tessavo::platform {

namespace {

// Never destroyed: a download still running at exit may check.
struct VerifierState {
    std::mutex mutex;
    InstallerVerifier verifier;
};
VerifierState& state() {
    static auto* s = new VerifierState;
    return *s;
}

}  // namespace

void verify_installer_signature(const std::string& path) {
    InstallerVerifier verifier;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        verifier = state().verifier;
    }
    if (verifier) {
        verifier(path);
        return;
    }
    // Nothing here can vouch for the publisher, and an unverified download is never run.
    throw InstallerSignatureError("安装包签名校验失败：无法确认安装包来自本程序的发布者，已拒绝安装");
}

void set_installer_verifier_for_testing(InstallerVerifier verifier) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().verifier = std::move(verifier);
}

}  // namespace tessavo::platform
