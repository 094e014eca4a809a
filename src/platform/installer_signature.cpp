#include "platform/installer_signature.h"

#include <mutex>

namespace tessavo::platform {

namespace {

std::mutex g_mutex;
InstallerVerifier g_verifier;

}  // namespace

void verify_installer_signature(const std::string& path) {
    InstallerVerifier verifier;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        verifier = g_verifier;
    }
    if (verifier) {
        verifier(path);
        return;
    }
    // Nothing here can vouch for the publisher, and an unverified download is never run.
    throw InstallerSignatureError("安装包签名校验失败：无法确认安装包来自本程序的发布者，已拒绝安装");
}

void set_installer_verifier_for_testing(InstallerVerifier verifier) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_verifier = std::move(verifier);
}

}  // namespace tessavo::platform
