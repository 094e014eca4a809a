#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "pipeline/image_processor.h"
#include "support/scratch.h"

namespace tp = tessavo::pipeline;

namespace {

// Names of the files created in `folder` while `fn` runs.
template <typename Fn>
std::vector<std::string> files_created_in(const std::string& folder, Fn&& fn) {
    const int fd = inotify_init1(IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CREATE) < 0) {
        ADD_FAILURE() << "cannot watch " << folder;
        return {};
    }
    fn();
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0) names.emplace_back(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(fd);
    return names;
}

// OpenCV decodes a Radiance photo from a file of its own: that copy of the user's photo stays
// in the folder the program names.
TEST(DecoderTempFolder, HoldsOpenCVsCopyOfThePhoto) {
    tessavo::testing::ScratchDir folder;
    cv::Mat real(20, 30, CV_32FC3, cv::Scalar(0.2, 0.4, 0.6));
    tp::Bytes hdr;
    ASSERT_TRUE(cv::imencode(".hdr", real, hdr));

    tp::set_decoder_temp_folder(folder.path());
    cv::Mat decoded;
    const std::vector<std::string> created =
        files_created_in(folder.path(), [&] { decoded = tp::decode_photo(hdr); });
    EXPECT_EQ(decoded.size(), cv::Size(30, 20));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].rfind("__opencv_temp.", 0), 0u) << created[0];
}

}  // namespace
