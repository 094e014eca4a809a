/*
 * Builds the texts of both modes once, on the first call, and hands out references to them, which
 * stay valid while the program runs.
 */
#include "main_window_modes.h"

namespace tessavo::window {

const ModeTexts& mode_texts(const QString& mode) {
    // The strings fill ModeTexts by position; as its fields are all QString, a swapped pair would
    // still compile.
    static const ModeTexts idcard{
        QStringLiteral("📋 校正后的身份证"),     QStringLiteral("正面（人像面）"),
        QStringLiteral("反面（国徽面）"),         QStringLiteral("📥 单独保存正面"),
        QStringLiteral("📥 单独保存反面"),        QStringLiteral("💾  下载 A4 排版图片 (PNG, 300DPI)"),
        QStringLiteral("就绪 — 请上传身份证正反面图片")};
    static const ModeTexts household{
        QStringLiteral("📋 校正后的户口本"),       QStringLiteral("户主页"),
        QStringLiteral("本人页"),                   QStringLiteral("📥 单独保存户主页"),
        QStringLiteral("📥 单独保存本人页"),
        QStringLiteral("💾  下载 A4 排版图片 (户口本, PNG, 300DPI)"),
        QStringLiteral("就绪 — 请上传户口本户主页和本人页图片")};
    return mode == kModeHousehold ? household : idcard;
}

}  // namespace tessavo::window
