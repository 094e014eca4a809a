#include "pipeline/image_processor.h"

namespace tessavo::pipeline {

cv::Mat enhance_image(const cv::Mat& image_bgr) { return image_bgr.clone(); }  // not built yet

}  // namespace tessavo::pipeline
