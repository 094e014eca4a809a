// The window's widget tree and its styles.

#include "main_window.h"

#include "app/app_env.h"
#include "platform/qt/app_identity.h"
#include "widgets/backdrop.h"
#include "widgets/drop_zone.h"
#include "widgets/result_preview.h"
#include "main_window_modes.h"

#include <QAction>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QVBoxLayout>

using tessavo::window::kModeHousehold;
using tessavo::window::kModeIdCard;
using tessavo::window::mode_texts;

namespace {

// The list that drops down is a view of its own, so it needs the QAbstractItemView rule to get
// matching colours.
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

// The gradient's coordinates are fractions of the button, so 0,0 to 1,1 runs from the top left
// corner to the bottom right at whatever size. The hover and pressed rules ask for :enabled, which
// leaves a disabled button its flat grey under the mouse.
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

// A pressed button is normally hovered too, so both rules apply: the later one sets the darker
// background, and the white text still comes from the hover rule. Their order therefore matters.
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

// Here y1 and y2 are both 0, so the chunk's gradient runs straight from left to right.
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

// The part-transparent whites let the window's gradient show through the button. The
// menu-indicator rule removes the small arrow Qt draws on a button that has a menu.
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

QFont ui_font(int point_size, bool bold = false) {
    QFont font(tessavo::platform::kUiFontFamily, point_size);
    font.setBold(bold);
    return font;
}

// The label is made without a parent; the layout it is added to gives it one. The two flags go by
// position, so a centred label in normal weight passes false, true.
QLabel* make_label(const QString& text, int point_size, const QString& style, bool bold = false,
                   bool centred = false) {
    auto* label = new QLabel(text);
    label->setFont(ui_font(point_size, bold));
    if (centred) label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    return label;
}

}  // namespace

// Builds the tree from the outside in: background, title row, mode row, then a scroll area with
// the card that holds upload zones, buttons and results. Widgets made without a parent get one
// when their layout is installed. The handlers connected here write to status_bar, so
// _init_statusbar must have run before user input can reach them.
void MainWindow::_init_ui() {
    bg = new GradientBackground();
    // The window takes ownership of the central widget, and with it of what is laid out inside.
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
    // A plain click opens the menu at once; the button has no action of its own.
    help_btn->setPopupMode(QToolButton::InstantPopup);
    help_btn->setFont(ui_font(10));
    help_btn->setStyleSheet(kHelpBtnStyle);
    // setMenu does not take ownership of the menu, so its parent, help_btn, is what deletes it.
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

    // The two equal stretches centre the title in the space left of the help button, so it sits a
    // little left of the window's middle.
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
    // The second argument is the key _on_mode_changed reads back, so the visible text can change
    // without touching the logic. The first item added becomes the current one, which makes the
    // identity card the starting mode and must agree with the upload row shown below.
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
    // Must follow the items, font and style sheet, as the size hint depends on all three. With a
    // hint of 150 and an arrow 20 wide, for example, the minimum becomes 170.
    mode_combo->setMinimumWidth(mode_combo->sizeHint().width() + arrow_w);
    // Connected only now, so building the items triggers no mode change.
    connect(mode_combo, &QComboBox::currentIndexChanged, this, &MainWindow::_on_mode_changed);
    mode_layout->addStretch();
    mode_layout->addWidget(mode_label);
    mode_layout->addWidget(mode_combo);
    mode_layout->addStretch();
    outer_layout->addLayout(mode_layout);

    auto* scroll = new QScrollArea();
    // Lets the card grow with the window; scrolling starts only when the view is smaller than the
    // card's minimum size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The QScrollArea selector limits the rule to the area itself; a bare background rule would
    // pass down to the widgets inside it.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The stretch of 1 gives the scroll area the spare height, while the rows above keep theirs.
    outer_layout->addWidget(scroll, 1);

    auto* card = new WhiteCard();
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(32, 28, 32, 28);
    card_layout->setSpacing(18);

    // Each pair of zones sits in one row widget, so a mode change needs just one hide and one
    // show.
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
    // The household pages reuse the two card sides: the head's page is SIDE_FRONT and the person's
    // own page SIDE_BACK. Only the card type, hukou instead of idcard, sets them apart from the
    // zones above.
    head_zone = make_zone("head_zone", DropZone::SIDE_FRONT, QStringLiteral("户口本户主页"),
                          QStringLiteral("hukou"));
    self_zone = make_zone("self_zone", DropZone::SIDE_BACK, QStringLiteral("户口本本人页"),
                          QStringLiteral("hukou"));
    // Each zone has a handler of its own because the status message names the side; all four then
    // go through _on_photo_loaded.
    connect(front_zone, &DropZone::file_selected, this, &MainWindow::_on_front_loaded);
    connect(back_zone, &DropZone::file_selected, this, &MainWindow::_on_back_loaded);
    connect(head_zone, &DropZone::file_selected, this, &MainWindow::_on_head_loaded);
    connect(self_zone, &DropZone::file_selected, this, &MainWindow::_on_self_loaded);

    idcard_upload = make_upload_row(front_zone, back_zone);
    idcard_upload->setObjectName(QStringLiteral("idcard_upload"));
    card_layout->addWidget(idcard_upload);
    household_upload = make_upload_row(head_zone, self_zone);
    household_upload->setObjectName(QStringLiteral("household_upload"));
    // Starts hidden to match the combo's first item. No mode change is signalled while the window
    // is built, so _on_mode_changed does not do it.
    household_upload->hide();
    card_layout->addWidget(household_upload);

    auto* btn_layout = new QHBoxLayout();
    btn_layout->setSpacing(16);
    process_btn = new QPushButton(QStringLiteral("🔍  开始处理"));
    process_btn->setObjectName(QStringLiteral("process_btn"));
    process_btn->setFont(ui_font(10, true));
    process_btn->setMinimumHeight(52);
    // No photo is loaded yet; from here on _update_process_btn enables it once both photos of the
    // mode are there.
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

    // Empty until a run: _process puts in the first text and _on_progress replaces it with the
    // worker's messages.
    loading_label = make_label(QString(), 9, QStringLiteral("color: #6b7280; padding: 4px 0;"),
                               false, true);
    loading_label->setObjectName(QStringLiteral("loading_label"));
    loading_label->hide();
    card_layout->addWidget(loading_label);

    progress_bar = new QProgressBar();
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, which suits a worker
    // that reports text and no percentage.
    progress_bar->setRange(0, 0);
    progress_bar->setMaximumHeight(5);
    progress_bar->setTextVisible(false);
    progress_bar->hide();
    progress_bar->setStyleSheet(kProgressBarStyle);
    card_layout->addWidget(progress_bar);

    // Holds the previews and the save and print buttons together, so hiding this one widget puts
    // them all out of reach until _on_finished shows it.
    result_area = new QWidget();
    result_area->setObjectName(QStringLiteral("result_area"));
    result_area->hide();
    auto* result_layout = new QVBoxLayout(result_area);
    result_layout->setContentsMargins(0, 0, 0, 0);
    result_layout->setSpacing(14);
    result_layout->addWidget(_make_separator());
    // The identity card texts given here and below serve the starting mode; _on_mode_changed later
    // replaces them from mode_texts.
    result_section_title = make_label(QStringLiteral("📋 校正后的身份证"), 11,
                                      QStringLiteral("color: #374151;"), true);
    result_layout->addWidget(result_section_title);

    auto* preview_grid = new QHBoxLayout();
    preview_grid->setSpacing(16);
    // The cards stand for the first and second side, not for a fixed document: in household mode
    // front_result_preview shows the head's page and back_result_preview the person's own page.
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
    // The stretch lets the A4 preview grow when the result area gets more height; the minimum of
    // 360 set above keeps it readable in a small window.
    result_layout->addWidget(a4_result_preview, 1);

    auto* extra_layout = new QHBoxLayout();
    extra_layout->setSpacing(10);
    download_btn = _make_small_btn(QStringLiteral("💾 下载 A4 排版图片 (PNG, 300DPI)"));
    download_btn->setObjectName(QStringLiteral("download_btn"));
    connect(download_btn, &QPushButton::clicked, this, [this] { _on_download(); });
    save_first_btn = _make_small_btn(QStringLiteral("📥 单独保存正面"));
    save_first_btn->setObjectName(QStringLiteral("save_first_btn"));
    // The button names only the side; _save_single adds the mode at the time of the click, so the
    // same button saves the front of a card or the head's page.
    connect(save_first_btn, &QPushButton::clicked, this, [this] { _save_single("first"); });
    save_second_btn = _make_small_btn(QStringLiteral("📥 单独保存反面"));
    save_second_btn->setObjectName(QStringLiteral("save_second_btn"));
    connect(save_second_btn, &QPushButton::clicked, this, [this] { _save_single("second"); });
    save_jpg_btn = _make_small_btn(QStringLiteral("JPG 格式输出"));
    save_jpg_btn->setObjectName(QStringLiteral("save_jpg_btn"));
    // Saves the same A4 page as the download button and differs only in the name and filter that
    // _save suggests.
    connect(save_jpg_btn, &QPushButton::clicked, this, [this] { _save("JPG"); });
    print_btn = _make_small_btn(QStringLiteral("🖨 打印 A4"));
    print_btn->setObjectName(QStringLiteral("print_btn"));
    connect(print_btn, &QPushButton::clicked, this, [this] { _print_a4(); });
    extra_layout->addStretch();
    // The order of this list is the order of the buttons from left to right.
    for (QPushButton* b : {download_btn, save_first_btn, save_second_btn, save_jpg_btn, print_btn}) {
        extra_layout->addWidget(b);
    }
    extra_layout->addStretch();
    result_layout->addLayout(extra_layout);

    card_layout->addWidget(result_area);
    // Takes up spare height at the bottom, so the rows are not pulled apart while the result area
    // is hidden.
    card_layout->addStretch();

    // Comes last because the card should have its layout before it is handed over. The scroll area
    // then owns the card.
    scroll->setWidget(card);
    // setWidget turns the panel's background filling on, which paints its rounded corners'
    // outside white; the gradient is to show there.
    card->setAutoFillBackground(false);
}

// Returns three pointers: the caller places widget in a layout, which gives it an owner, and keeps
// preview and title_label to fill in later. The last two are children of widget and are deleted
// with it.
MainWindow::PreviewCard MainWindow::_make_preview_card(const QString& title) {
    auto* widget = new QWidget();
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The bold flag is false, yet the text is bold: the weight in the style sheet takes precedence
    // over the one in the font.
    QLabel* title_label =
        make_label(title, 10, QStringLiteral("color: #6b7280; font-weight: bold;"), false, true);
    auto* ratio_box = new QWidget();
    // The fixed box keeps the preview at 317 by 200, a ratio of 1.585, however wide the window is.
    // The preview inside expands to fill it.
    ratio_box->setFixedSize(317, 200);
    auto* ratio_layout = new QVBoxLayout(ratio_box);
    ratio_layout->setContentsMargins(0, 0, 0, 0);
    auto* preview = new ImagePreview();
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ratio_layout->addWidget(preview);
    layout->addWidget(title_label);
    // The column can be wider than the fixed box, so the box is centred under its title.
    layout->addWidget(ratio_box, 0, Qt::AlignCenter);
    return {widget, preview, title_label};
}

// The style sheet turns the frame's border off, so what shows is the background colour, held to a
// strip at most 2 pixels high.
QFrame* MainWindow::_make_separator() {
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(
        QStringLiteral("border: none; background-color: #f3f4f6; max-height: 2px;"));
    return line;
}

// Sets only the look shared by the buttons under the A4 preview; the caller names the button and
// connects its click.
QPushButton* MainWindow::_make_small_btn(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFont(ui_font(9));
    button->setMinimumHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(kSmallBtnStyle);
    return button;
}

// Starts with the identity card's ready text, in step with the combo's first item. The messages
// are shown without a timeout, so one stays until another replaces it.
void MainWindow::_init_statusbar() {
    status_bar = new QStatusBar();
    status_bar->setObjectName(QStringLiteral("status_bar"));
    status_bar->setFont(ui_font(9));
    status_bar->showMessage(mode_texts(kModeIdCard).ready);
    // The form of arg with two strings fills both places in one pass, so a percent sign in the
    // first value is not taken for a placeholder.
    QLabel* maker = make_label(QStringLiteral("%1 出品 · %2").arg(QString::fromUtf8(tessavo::app::APP_VENDOR),
                                                                QString::fromUtf8(tessavo::app::APP_SITE)),
                               8, QStringLiteral("color: #888;"));
    maker->setObjectName(QStringLiteral("maker_label"));
    // A permanent widget sits at the right end and is not covered by showMessage, unlike one added
    // with addWidget.
    status_bar->addPermanentWidget(maker);
    setStatusBar(status_bar);
}
