#pragma once

// A label that shows one result image fitted into its space, a grey placeholder text while there
// is none, and the full-size result in an ImageViewer on a double click.

#include <optional>

#include <QLabel>
#include <QPixmap>
#include <QString>

#include <opencv2/core.hpp>

class ImagePreview : public QLabel {
    Q_OBJECT
public:
    explicit ImagePreview(const QString& placeholder = QStringLiteral("预览将显示在这里"));

    // Shows `cv_img` (CV_8UC3 BGR), fitted; the pixels are copied.
    void set_image(const cv::Mat& cv_img);
    // Back to the placeholder.
    void clear_preview();

    bool has_result() const { return _pixmap.has_value(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void _show_placeholder();
    void _update_display();

    std::optional<QPixmap> _pixmap;
    QString _placeholder;
    int _retry_count = 0;

    friend class ImagePreviewTest;
};
