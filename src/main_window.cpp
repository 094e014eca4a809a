#include "main_window.h"

#include "app/app_env.h"
#include "pipeline/image_processor.h"
#include "platform/print_file.h"
#include "platform/qt/app_identity.h"
#include "platform/qt/desktop_services.h"
#include "platform/temp_folder.h"
#include "widgets/backdrop.h"
#include "widgets/detection_workers.h"
#include "widgets/drop_zone.h"
#include "widgets/process_workers.h"
#include "widgets/result_preview.h"
#include "widgets/widget_types.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <string>

namespace {

constexpr int kMinWidthPx = 1040;
constexpr int kMinHeightPx = 720;
constexpr int kStartWidthPx = 1160;
constexpr int kStartHeightPx = 820;
// How long closing the window waits for a processing run.
constexpr int kCloseWaitMs = 3000;
constexpr const char* kPrintCopyName = "id_card_a4_temp.png";

const QString kModeIdCard = QStringLiteral("idcard");
const QString kModeHousehold = QStringLiteral("household");

const char* const kModeComboStyle = R"(
    QComboBox {
        background: white;
        border: 2px solid rgba(255,255,255,0.5);
        border-radius: 8px;
        padding: 4px 12px;
        color: #333;
    }
    QComboBox:hover { border-color: white; }
    QComboBox::drop-down { border: none; }
    QComboBox QAbstractItemView {
        background: white;
        selection-background-color: #667eea;
        color: #333;
        padding: 4px;
    }
)";

const char* const kProcessBtnStyle = R"(
    QPushButton {
        background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #667eea, stop:1 #764ba2);
        color: white;
        border: none;
        border-radius: 12px;
        padding: 12px 40px;
    }
    QPushButton:hover:enabled {
        background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #5a6fd6, stop:1 #6b3f9e);
    }
    QPushButton:pressed:enabled {
        background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #4e5eb8, stop:1 #5c358a);
    }
    QPushButton:disabled { background: #d0d0d0; color: #999; }
)";

const char* const kResetBtnStyle = R"(
    QPushButton {
        background: white;
        color: #667eea;
        border: 2px solid #667eea;
        border-radius: 12px;
        padding: 12px 30px;
    }
    QPushButton:hover { background: #667eea; color: white; }
    QPushButton:pressed { background: #5a6fd6; }
)";

const char* const kProgressBarStyle = R"(
    QProgressBar { border: none; border-radius: 3px; background: #e5e7eb; }
    QProgressBar::chunk {
        background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #667eea, stop:1 #764ba2);
        border-radius: 3px;
    }
)";

const char* const kSmallBtnStyle = R"(
    QPushButton {
        background: white;
        color: #555;
        border: 1px solid #d0d0d0;
        border-radius: 6px;
        padding: 6px 16px;
    }
    QPushButton:hover { background: #f3f4f6; border-color: #aaa; }
)";

const char* const kHelpBtnStyle = R"(
    QToolButton {
        color: white;
        border: 1px solid rgba(255,255,255,0.6);
        border-radius: 6px;
        padding: 6px 14px;
        background: rgba(255,255,255,0.12);
    }
    QToolButton::menu-indicator { image: none; }
    QToolButton:hover { background: rgba(255,255,255,0.25); }
)";

// What the window shows in each mode.
struct ModeTexts {
    QString section_title;
    QString first_label;
    QString second_label;
    QString save_first;
    QString save_second;
    QString download;
    QString ready;
};

const ModeTexts& mode_texts(const QString& mode) {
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

QFont ui_font(int point_size, bool bold = false) {
    QFont font(tessavo::platform::kUiFontFamily, point_size);
    font.setBold(bold);
    return font;
}

QLabel* make_label(const QString& text, int point_size, const QString& style, bool bold = false,
                   bool centred = false) {
    auto* label = new QLabel(text);
    label->setFont(ui_font(point_size, bold));
    if (centred) label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    return label;
}

// The file system's name for `path`.
std::string native_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

MainWindow::MainWindow() : QMainWindow(nullptr) {
    register_widget_metatypes();
    register_update_metatypes();

    get_save_file_name = [](QWidget* parent, const QString& title, const QString& start,
                            const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    };
    ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    };
    show_critical = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::critical(parent, title, text);
    };
    show_warning = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    show_about_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::about(parent, title, text);
    };
    open_folder = [](const QString& folder) { tessavo::platform::open_folder(folder); };
    print_file = [](const QString& path) { tessavo::platform::print_file(native_path(path)); };
    desktop_folder = [] { return tessavo::platform::desktop_folder(); };

    setWindowTitle(QStringLiteral("Tessavo"));
    setMinimumSize(kMinWidthPx, kMinHeightPx);
    resize(kStartWidthPx, kStartHeightPx);

    _init_ui();
    _init_statusbar();
    menuBar()->hide();

    connect(this, &MainWindow::manual_update_checked, this, &MainWindow::_on_check_update_finished);
    connect(this, &MainWindow::auto_update_checked, this,
            &MainWindow::_on_auto_check_update_finished);
    _auto_check_update();

    _preload_worker = new ModelPreloadWorker();
    connect(_preload_worker, &QThread::finished, _preload_worker, &QObject::deleteLater);
    _preload_worker->start();
}

MainWindow::~MainWindow() {
    // A thread object is never destroyed while its thread runs: a worker still running is left
    // to the process, the others go now.
    if (_worker && !_worker->isRunning()) delete _worker;
    if (_preload_worker && !_preload_worker->isRunning()) delete _preload_worker;
}

// ---- construction -----------------------------------------------------------------------

void MainWindow::_init_ui() {
    bg = new GradientBackground();
    setCentralWidget(bg);

    auto* outer_layout = new QVBoxLayout(bg);
    outer_layout->setContentsMargins(20, 20, 20, 20);
    outer_layout->setSpacing(16);

    auto* title_row = new QHBoxLayout();
    title_row->setContentsMargins(0, 0, 0, 0);
    QLabel* title = make_label(QStringLiteral("📇 Tessavo"), 24,
                               QStringLiteral("color: white; letter-spacing: 2px; padding: 8px 0;"),
                               true, true);

    help_btn = new QToolButton(this);
    help_btn->setObjectName(QStringLiteral("help_btn"));
    help_btn->setText(QStringLiteral("帮助(&H)"));
    help_btn->setPopupMode(QToolButton::InstantPopup);
    help_btn->setFont(ui_font(10));
    help_btn->setStyleSheet(kHelpBtnStyle);
    auto* help_menu = new QMenu(help_btn);
    auto* act_update = new QAction(QStringLiteral("检查更新(&U)"), this);
    act_update->setShortcut(QKeySequence(QStringLiteral("Ctrl+U")));
    connect(act_update, &QAction::triggered, this, [this] { _manual_check_update(); });
    help_menu->addAction(act_update);
    // The shortcut works whenever the window is active, also while the menu is closed.
    addAction(act_update);
    help_menu->addSeparator();
    auto* act_about = new QAction(QStringLiteral("关于(&A)"), this);
    connect(act_about, &QAction::triggered, this, [this] { _show_about(); });
    help_menu->addAction(act_about);
    help_btn->setMenu(help_menu);

    title_row->addStretch(1);
    title_row->addWidget(title);
    title_row->addStretch(1);
    title_row->addWidget(help_btn);
    outer_layout->addLayout(title_row);

    QLabel* subtitle = make_label(
        QStringLiteral("手机拍照 → 智能识别边缘 → 透视校正 → 增强 → A4排版输出（本地处理，不上传，安全快捷！）"),
        9, QStringLiteral("color: rgba(255,255,255,0.85);"), false, true);
    outer_layout->addWidget(subtitle);

    auto* mode_layout = new QHBoxLayout();
    QLabel* mode_label = make_label(QStringLiteral("选择模式："), 10, QStringLiteral("color: white;"));
    mode_combo = new QComboBox();
    mode_combo->setObjectName(QStringLiteral("mode_combo"));
    mode_combo->addItem(QStringLiteral("📇  身份证拼接"), kModeIdCard);
    mode_combo->addItem(QStringLiteral("📖  户口本拼接"), kModeHousehold);
    mode_combo->setFont(ui_font(10));
    mode_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    mode_combo->setMinimumHeight(36);
    mode_combo->setStyleSheet(kModeComboStyle);
    // Under this style sheet the size hint leaves out the drop-down part, which then clips the
    // longest item ("身份证拼|"); give the combo that room too.
    QStyleOptionComboBox combo_option;
    combo_option.initFrom(mode_combo);
    const int arrow_w = mode_combo->style()
                            ->subControlRect(QStyle::CC_ComboBox, &combo_option,
                                             QStyle::SC_ComboBoxArrow, mode_combo)
                            .width();
    mode_combo->setMinimumWidth(mode_combo->sizeHint().width() + arrow_w);
    // Connected only now, so building the items triggers no mode change.
    connect(mode_combo, &QComboBox::currentIndexChanged, this, &MainWindow::_on_mode_changed);
    mode_layout->addStretch();
    mode_layout->addWidget(mode_label);
    mode_layout->addWidget(mode_combo);
    mode_layout->addStretch();
    outer_layout->addLayout(mode_layout);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    outer_layout->addWidget(scroll, 1);

    auto* card = new WhiteCard();
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(32, 28, 32, 28);
    card_layout->setSpacing(18);

    auto make_upload_row = [](DropZone* first, DropZone* second) {
        auto* row = new QWidget();
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(20);
        layout->addWidget(first);
        layout->addWidget(second);
        return row;
    };
    auto make_zone = [](const char* name, const QString& side, const QString& title,
                        const QString& card_type) {
        auto* zone = new DropZone(side, title, card_type);
        zone->setObjectName(QString::fromLatin1(name));
        return zone;
    };
    front_zone = make_zone("front_zone", DropZone::SIDE_FRONT,
                           QStringLiteral("身份证正面（人像面）"), QStringLiteral("idcard"));
    back_zone = make_zone("back_zone", DropZone::SIDE_BACK, QStringLiteral("身份证反面（国徽面）"),
                          QStringLiteral("idcard"));
    head_zone = make_zone("head_zone", DropZone::SIDE_FRONT, QStringLiteral("户口本户主页"),
                          QStringLiteral("hukou"));
    self_zone = make_zone("self_zone", DropZone::SIDE_BACK, QStringLiteral("户口本本人页"),
                          QStringLiteral("hukou"));
    connect(front_zone, &DropZone::file_selected, this, &MainWindow::_on_front_loaded);
    connect(back_zone, &DropZone::file_selected, this, &MainWindow::_on_back_loaded);
    connect(head_zone, &DropZone::file_selected, this, &MainWindow::_on_head_loaded);
    connect(self_zone, &DropZone::file_selected, this, &MainWindow::_on_self_loaded);

    idcard_upload = make_upload_row(front_zone, back_zone);
    idcard_upload->setObjectName(QStringLiteral("idcard_upload"));
    card_layout->addWidget(idcard_upload);
    household_upload = make_upload_row(head_zone, self_zone);
    household_upload->setObjectName(QStringLiteral("household_upload"));
    household_upload->hide();
    card_layout->addWidget(household_upload);

    auto* btn_layout = new QHBoxLayout();
    btn_layout->setSpacing(16);
    process_btn = new QPushButton(QStringLiteral("🔍  开始处理"));
    process_btn->setObjectName(QStringLiteral("process_btn"));
    process_btn->setFont(ui_font(10, true));
    process_btn->setMinimumHeight(52);
    process_btn->setEnabled(false);
    process_btn->setCursor(Qt::PointingHandCursor);
    process_btn->setStyleSheet(kProcessBtnStyle);
    connect(process_btn, &QPushButton::clicked, this, [this] { _process(); });
    reset_btn = new QPushButton(QStringLiteral("🔄  重置"));
    reset_btn->setObjectName(QStringLiteral("reset_btn"));
    reset_btn->setFont(ui_font(10));
    reset_btn->setMinimumHeight(52);
    reset_btn->setCursor(Qt::PointingHandCursor);
    reset_btn->setStyleSheet(kResetBtnStyle);
    connect(reset_btn, &QPushButton::clicked, this, [this] { _reset(); });
    btn_layout->addStretch();
    btn_layout->addWidget(process_btn);
    btn_layout->addWidget(reset_btn);
    btn_layout->addStretch();
    card_layout->addLayout(btn_layout);

    loading_label = make_label(QString(), 9, QStringLiteral("color: #6b7280; padding: 4px 0;"),
                               false, true);
    loading_label->setObjectName(QStringLiteral("loading_label"));
    loading_label->hide();
    card_layout->addWidget(loading_label);

    progress_bar = new QProgressBar();
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setRange(0, 0);
    progress_bar->setMaximumHeight(5);
    progress_bar->setTextVisible(false);
    progress_bar->hide();
    progress_bar->setStyleSheet(kProgressBarStyle);
    card_layout->addWidget(progress_bar);

    result_area = new QWidget();
    result_area->setObjectName(QStringLiteral("result_area"));
    result_area->hide();
    auto* result_layout = new QVBoxLayout(result_area);
    result_layout->setContentsMargins(0, 0, 0, 0);
    result_layout->setSpacing(14);
    result_layout->addWidget(_make_separator());
    result_section_title = make_label(QStringLiteral("📋 校正后的身份证"), 11,
                                      QStringLiteral("color: #374151;"), true);
    result_layout->addWidget(result_section_title);

    auto* preview_grid = new QHBoxLayout();
    preview_grid->setSpacing(16);
    PreviewCard front_card = _make_preview_card(QStringLiteral("正面（人像面）"));
    front_result_preview = front_card.preview;
    front_result_label = front_card.label;
    PreviewCard back_card = _make_preview_card(QStringLiteral("反面（国徽面）"));
    back_result_preview = back_card.preview;
    back_result_label = back_card.label;
    preview_grid->addWidget(front_card.widget);
    preview_grid->addWidget(back_card.widget);
    result_layout->addLayout(preview_grid);

    result_layout->addWidget(_make_separator());
    result_layout->addWidget(make_label(QStringLiteral("🖨️ A4 排版预览"), 11,
                                        QStringLiteral("color: #374151;"), true));
    a4_result_preview = new ImagePreview(QStringLiteral("A4 排版预览将显示在这里"));
    a4_result_preview->setObjectName(QStringLiteral("a4_result_preview"));
    a4_result_preview->setMinimumHeight(360);
    a4_result_preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    result_layout->addWidget(a4_result_preview, 1);

    auto* extra_layout = new QHBoxLayout();
    extra_layout->setSpacing(10);
    download_btn = _make_small_btn(QStringLiteral("💾 下载 A4 排版图片 (PNG, 300DPI)"));
    download_btn->setObjectName(QStringLiteral("download_btn"));
    connect(download_btn, &QPushButton::clicked, this, [this] { _on_download(); });
    save_first_btn = _make_small_btn(QStringLiteral("📥 单独保存正面"));
    save_first_btn->setObjectName(QStringLiteral("save_first_btn"));
    connect(save_first_btn, &QPushButton::clicked, this, [this] { _save_single("first"); });
    save_second_btn = _make_small_btn(QStringLiteral("📥 单独保存反面"));
    save_second_btn->setObjectName(QStringLiteral("save_second_btn"));
    connect(save_second_btn, &QPushButton::clicked, this, [this] { _save_single("second"); });
    save_jpg_btn = _make_small_btn(QStringLiteral("JPG 格式输出"));
    save_jpg_btn->setObjectName(QStringLiteral("save_jpg_btn"));
    connect(save_jpg_btn, &QPushButton::clicked, this, [this] { _save("JPG"); });
    print_btn = _make_small_btn(QStringLiteral("🖨 打印 A4"));
    print_btn->setObjectName(QStringLiteral("print_btn"));
    connect(print_btn, &QPushButton::clicked, this, [this] { _print_a4(); });
    extra_layout->addStretch();
    for (QPushButton* b : {download_btn, save_first_btn, save_second_btn, save_jpg_btn, print_btn}) {
        extra_layout->addWidget(b);
    }
    extra_layout->addStretch();
    result_layout->addLayout(extra_layout);

    card_layout->addWidget(result_area);
    card_layout->addStretch();

    scroll->setWidget(card);
    // setWidget turns the panel's background filling on, which paints its rounded corners'
    // outside white; the gradient is to show there.
    card->setAutoFillBackground(false);
}

MainWindow::PreviewCard MainWindow::_make_preview_card(const QString& title) {
    auto* widget = new QWidget();
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* title_label =
        make_label(title, 10, QStringLiteral("color: #6b7280; font-weight: bold;"), false, true);
    auto* ratio_box = new QWidget();
    ratio_box->setFixedSize(317, 200);
    auto* ratio_layout = new QVBoxLayout(ratio_box);
    ratio_layout->setContentsMargins(0, 0, 0, 0);
    auto* preview = new ImagePreview();
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ratio_layout->addWidget(preview);
    layout->addWidget(title_label);
    layout->addWidget(ratio_box, 0, Qt::AlignCenter);
    return {widget, preview, title_label};
}

QFrame* MainWindow::_make_separator() {
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(
        QStringLiteral("border: none; background-color: #f3f4f6; max-height: 2px;"));
    return line;
}

QPushButton* MainWindow::_make_small_btn(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFont(ui_font(9));
    button->setMinimumHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(kSmallBtnStyle);
    return button;
}

void MainWindow::_init_statusbar() {
    status_bar = new QStatusBar();
    status_bar->setObjectName(QStringLiteral("status_bar"));
    status_bar->setFont(ui_font(9));
    status_bar->showMessage(mode_texts(kModeIdCard).ready);
    QLabel* maker = make_label(QStringLiteral("%1 出品 · %2").arg(QString::fromUtf8(tessavo::app::APP_VENDOR),
                                                                QString::fromUtf8(tessavo::app::APP_SITE)),
                               8, QStringLiteral("color: #888;"));
    maker->setObjectName(QStringLiteral("maker_label"));
    status_bar->addPermanentWidget(maker);
    setStatusBar(status_bar);
}

// ---- modes, runs and results ------------------------------------------------------------

QString MainWindow::_ready_text() const { return mode_texts(_mode).ready; }

void MainWindow::_on_mode_changed(int /*index*/) {
    _mode = mode_combo->currentData().toString();
    _hide_results();
    if (_mode == kModeHousehold) {
        idcard_upload->hide();
        household_upload->show();
    } else {
        idcard_upload->show();
        household_upload->hide();
    }
    const ModeTexts& texts = mode_texts(_mode);
    result_section_title->setText(texts.section_title);
    front_result_label->setText(texts.first_label);
    back_result_label->setText(texts.second_label);
    save_first_btn->setText(texts.save_first);
    save_second_btn->setText(texts.save_second);
    download_btn->setText(texts.download);
    status_bar->showMessage(texts.ready);
    _update_process_btn();
}

void MainWindow::_on_front_loaded(const QByteArray&, const QString& path) {
    _on_photo_loaded(QStringLiteral("已加载正面图片："), path);
}

void MainWindow::_on_back_loaded(const QByteArray&, const QString& path) {
    _on_photo_loaded(QStringLiteral("已加载反面图片："), path);
}

void MainWindow::_on_head_loaded(const QByteArray&, const QString& path) {
    _on_photo_loaded(QStringLiteral("已加载户主页图片："), path);
}

void MainWindow::_on_self_loaded(const QByteArray&, const QString& path) {
    _on_photo_loaded(QStringLiteral("已加载本人页图片："), path);
}

void MainWindow::_on_photo_loaded(const QString& prefix, const QString& path) {
    qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    status_bar->showMessage(prefix + path.mid(cut + 1));
    _update_process_btn();
    _hide_results();
}

bool MainWindow::_mode_ready() const {
    if (_mode == kModeHousehold) return head_zone->has_image() && self_zone->has_image();
    return front_zone->has_image() && back_zone->has_image();
}

void MainWindow::_update_process_btn() { process_btn->setEnabled(!_running && _mode_ready()); }

void MainWindow::_hide_results() {
    _front_img.reset();
    _back_img.reset();
    _head_img.reset();
    _self_img.reset();
    _a4_img.reset();
    front_result_preview->clear_preview();
    back_result_preview->clear_preview();
    a4_result_preview->clear_preview();
    result_area->hide();
}

void MainWindow::_process() {
    if (_running || !_mode_ready()) return;
    setUpdatesEnabled(false);
    process_btn->setEnabled(false);
    reset_btn->setEnabled(false);
    progress_bar->show();
    loading_label->setText(QStringLiteral("正在智能识别和校正中，请稍候..."));
    loading_label->show();
    result_area->hide();
    status_bar->showMessage(QStringLiteral("正在智能识别和校正..."));
    setUpdatesEnabled(true);
    _running = true;
    _run_mode = _mode;

    try {
        PairProcessWorker* worker = nullptr;
        if (_mode == kModeHousehold) {
            worker = new HouseholdProcessWorker(*head_zone->file_bytes, *self_zone->file_bytes,
                                                head_zone->get_user_corners(),
                                                self_zone->get_user_corners());
        } else {
            worker = new ProcessWorker(*front_zone->file_bytes, *back_zone->file_bytes,
                                       front_zone->get_user_corners(),
                                       back_zone->get_user_corners());
        }
        _worker = worker;
        // A queued signal can still arrive after a disconnect, so each handler checks that its
        // run is still the window's current one.
        const quint64 run = ++_run_id;
        connect(worker, &PairProcessWorker::progress, this, [this, run](const QString& msg) {
            if (run == _run_id) _on_progress(msg);
        });
        connect(worker, &PairProcessWorker::finished, this,
                [this, run](const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& a4_img) {
                    if (run == _run_id) _on_finished(img1, img2, a4_img);
                });
        connect(worker, &PairProcessWorker::error, this, [this, run](const QString& msg) {
            if (run == _run_id) _on_error(msg);
        });
        // Released only once its thread has ended.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        if (prepare_worker) prepare_worker(*worker);
        worker->start();
    } catch (const std::exception& e) {
        _on_error(error_text(e));
    }
}

void MainWindow::_on_progress(const QString& msg) { loading_label->setText(msg); }

void MainWindow::_on_finished(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& a4_img) {
    if (_run_mode != _mode) {
        // The mode was switched during the run: these images belong to the other mode's slots
        // and would be shown and saved under this mode's names. The user runs again.
        _end_run();
        return;
    }
    try {
        if (_mode == kModeHousehold) {
            _head_img = img1;
            _self_img = img2;
        } else {
            _front_img = img1;
            _back_img = img2;
        }
        _a4_img = a4_img;
        _end_run();
        result_area->show();
        front_result_preview->set_image(img1);
        back_result_preview->set_image(img2);
        a4_result_preview->set_image(a4_img);
        status_bar->showMessage(QStringLiteral("✓ 处理完成！"));
    } catch (const std::exception& e) {
        _hide_results();
        _on_error(error_text(e));
    }
}

void MainWindow::_end_run() {
    setUpdatesEnabled(false);
    progress_bar->hide();
    loading_label->hide();
    _running = false;
    _update_process_btn();
    reset_btn->setEnabled(true);
    setUpdatesEnabled(true);
}

void MainWindow::_on_error(const QString& msg) {
    _end_run();
    show_critical(this, QStringLiteral("处理失败"), QStringLiteral("图片处理时出错：\n") + msg);
    status_bar->showMessage(QStringLiteral("✗ 处理失败"));
}

void MainWindow::_on_download() { _save(QStringLiteral("PNG")); }

void MainWindow::_reset() {
    front_zone->clear();
    back_zone->clear();
    head_zone->clear();
    self_zone->clear();
    _hide_results();
    process_btn->setEnabled(false);
    status_bar->showMessage(_ready_text());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_worker && _worker->isRunning()) {
        _worker->quit();
        _worker->wait(kCloseWaitMs);
    }
    // A run that ends during or after the wait is not shown any more: the window is closing.
    ++_run_id;
    event->accept();
}

// ---- saving and printing ----------------------------------------------------------------

void MainWindow::_save(const QString& fmt) {
    if (!_a4_img) return;
    const QString ext = fmt.toLower();
    const QString name = (_mode == kModeHousehold ? QStringLiteral("户口本_A4排版.")
                                                  : QStringLiteral("身份证_A4排版.")) +
                         ext;
    const QString path =
        get_save_file_name(this, QStringLiteral("保存 A4 排版图片"), desktop_folder() + "/" + name,
                           fmt + QStringLiteral(" 图片 (*.") + ext + QStringLiteral(");;所有文件 (*.*)"));
    if (path.isEmpty()) return;
    try {
        tessavo::pipeline::save_image_with_dpi(*_a4_img, native_path(path));
    } catch (const std::exception& e) {
        show_critical(this, QStringLiteral("保存失败"), QStringLiteral("无法保存文件：") + error_text(e));
        return;
    }
    status_bar->showMessage(QStringLiteral("✓ 已保存到：") + path);
    if (!ask_yes_no(this, QStringLiteral("保存成功"),
                    QStringLiteral("图片已保存到：\n") + path + QStringLiteral("\n\n是否打开所在文件夹？"))) {
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    try {
        open_folder(folder);
    } catch (const std::exception& e) {
        // The file is saved; only the file manager could not be reached.
        show_warning(this, QStringLiteral("打开文件夹失败"),
                     QStringLiteral("图片已保存到：\n") + path +
                         QStringLiteral("\n\n但无法打开所在文件夹：") + error_text(e));
    }
}

void MainWindow::_save_single(const QString& which) {
    const bool first = which == QLatin1String("first");
    const bool household = _mode == kModeHousehold;
    const std::optional<cv::Mat>& image =
        household ? (first ? _head_img : _self_img) : (first ? _front_img : _back_img);
    const QString side = household ? (first ? QStringLiteral("户主页") : QStringLiteral("本人页"))
                                   : (first ? QStringLiteral("正面") : QStringLiteral("反面"));
    const QString name =
        (household ? QStringLiteral("户口本_") : QStringLiteral("身份证_")) + side + QStringLiteral(".jpg");
    if (!image) return;
    const QString title = QStringLiteral("保存") + QString(name).remove(QStringLiteral(".jpg")) +
                          QStringLiteral("图片");
    const QString path = get_save_file_name(this, title, desktop_folder() + "/" + name,
                                            QStringLiteral("JPEG 图片 (*.jpg);;PNG 图片 (*.png);;所有文件 (*.*)"));
    if (path.isEmpty()) return;
    try {
        tessavo::pipeline::save_image_with_dpi(*image, native_path(path));
        status_bar->showMessage(QStringLiteral("✓ ") + side + QStringLiteral("已保存到：") + path);
    } catch (const std::exception& e) {
        show_critical(this, QStringLiteral("保存失败"), QStringLiteral("无法保存文件：") + error_text(e));
    }
}

void MainWindow::_print_a4() {
    if (!_a4_img) return;
    const QString path = QString::fromStdString(
        tessavo::platform::join_path(tessavo::platform::temp_dir(), kPrintCopyName));
    try {
        tessavo::pipeline::save_image_with_dpi(*_a4_img, native_path(path));
    } catch (const std::exception& e) {
        // Without the print copy there is nothing to hand to the printer.
        show_warning(this, QStringLiteral("打印失败"),
                     QStringLiteral("无法生成打印文件：") + error_text(e));
        return;
    }
    try {
        print_file(path);
        status_bar->showMessage(QStringLiteral("✓ 已发送到打印机"));
    } catch (const std::exception& e) {
        show_warning(this, QStringLiteral("打印失败"),
                     QStringLiteral("无法调用打印机：") + error_text(e) +
                         QStringLiteral("\n\n临时文件已保存到：\n") + path +
                         QStringLiteral("\n您可手动打印此文件。"));
    }
}

// ---- help menu and about box ------------------------------------------------------------

void MainWindow::_show_about() {
    const QString text =
        QStringLiteral("<h3>") + QString::fromUtf8(_update_checker.APP_NAME_CN).toHtmlEscaped() +
        QStringLiteral("</h3><p>版本 v") + QString::fromUtf8(_update_checker.VERSION).toHtmlEscaped() +
        QStringLiteral("</p><p>手机拍照 → 智能识别边缘 → 透视校正 → 增强 → A4 排版输出</p><p>") +
        QStringLiteral("由 %1 开发<br>网站：%2")
            .arg(QString::fromUtf8(tessavo::app::APP_VENDOR), QString::fromUtf8(tessavo::app::APP_SITE)) +
        QStringLiteral("</p>");
    show_about_box(this, QStringLiteral("关于"), text);
}

// ---- update checks ----------------------------------------------------------------------

void MainWindow::_auto_check_update() {}

void MainWindow::_manual_check_update() {}

void MainWindow::_on_auto_check_update_finished(const OptionalUpdateInfo&) {}

void MainWindow::_on_check_update_finished(const OptionalUpdateInfo&) {}
