#pragma once

// The installer download behind the update dialog: the file name and safe address taken from
// the installer URL, and the streamed download itself. No widgets.

#include <cstdint>
#include <functional>
#include <string>

#include <QString>

// The five parts of an address by the generic URL syntax (scheme in lower case).
struct UrlParts {
    std::string scheme;
    std::string authority;
    bool has_authority = false;
    std::string path;
    std::string query;
    std::string fragment;
};
UrlParts split_url(const std::string& url);

// The last part of `path` after "/" or "\" when it ends in ".exe" (exactly) and holds only
// characters allowed in file names everywhere; otherwise "idcard_setup.exe". Not decoded.
std::string installer_file_name(const std::string& path);

// `url` with its path, query and fragment percent-encoded (UTF-8, upper-case hex); escapes
// already present stay as they are.
std::string safe_download_url(const std::string& url);

// The private folder in the temporary folder that downloaded installers go to.
std::string installer_folder();

// What a download reports while it runs (called on the download thread).
struct InstallerDownloadCallbacks {
    std::function<void(const std::string& raw_url, const std::string& safe_url)> on_addresses;
    std::function<void(const std::string& temp_file)> on_temp_file;
    std::function<void(int percent)> on_progress;  // only when the length is announced
};

// Downloads the installer at `url` (blanks at both ends removed) into installer_folder() in
// pieces of at most 65,536 bytes, then checks its signature. Returns the file's path. Throws
// std::exception with a user-readable text on any failure; the file keeps what was written.
std::string download_installer(const QString& url, const InstallerDownloadCallbacks& callbacks);
