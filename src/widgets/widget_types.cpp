/*
 * Makes the signal argument types known to Qt by name, so queued connections can copy them.
 */
#include "widgets/widget_types.h"

void register_widget_metatypes() {
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<OptionalCorners>("OptionalCorners");
    qRegisterMetaType<OptionalGrayPack>("OptionalGrayPack");
    qRegisterMetaType<PhotoPicture>("PhotoPicture");
}
