/*
 * Builds the main window's pages by hand and wires them to the application core. Button handlers
 * call the item list, the run control and the list filler, while subscriptions to the log, the run
 * and the list call back into the window to refresh its widgets. Navigation choices arrive in
 * selectPage, which picks a stacked page and, for the collecting items, the input mode that the
 * address box reads for its placeholder. The save path is kept in the shared output settings and
 * mirrored in an edit box. The navigation bar stays empty until setUpNavigation is called, which
 * the constructor does not do.
 */
#include "gui/main_window.h"

#include "app/housekeeping.h"
#include "gui/artwork.h"
#include "gui/completion_window.h"
#include "gui/dialogs.h"
#include "gui/exit_confirm_window.h"
#include "gui/gbk_qt.h"
#include "gui/item_list_model.h"
#include "gui/qt_ui_thread.h"
#include "gui/settings_page.h"
#include "navbar/nav_bar.h"
#include "navbar/nav_pictures.h"
#include "services/file_io.h"
#include "services/http_client.h"
#include "shell/spreadsheet_export.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

// The resources live in a static library: without an explicit initialisation the linker drops them.
static void initPageResources() {
    // The macro declares an external function, so it has to stay outside any namespace: inside
    // quillop::gui it would refer to a namespaced symbol that nobody defines.
    Q_INIT_RESOURCE(pages);
}

namespace quillop::gui {

namespace {

// For the literals of this file, which are UTF-8. The core's strings are GBK and go through toQt
// and fromQt instead; mixing the two garbles Chinese text.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QFrame* rule(QWidget* parent, int x, int y, int w, int h) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(x, y, w, h);
    return line;
}

// The parent owns the button, so a caller that only connects it may drop the pointer.
QPushButton* button(QWidget* parent, const char* caption, int x, int y, int w, int h, const char* name) {
    auto* b = new QPushButton(q(caption), parent);
    b->setGeometry(x, y, w, h);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The page shipped with the program for `name` ("news" or "help"), shown until the vendor's page arrives and
// kept when it cannot be fetched.
QString localPage(const char* name) {
    // A function-local static runs its initialiser once, so the resources are registered before
    // the first page is read and not again. The comma expression gives the void call a value to
    // store.
    static const bool initialised = (initPageResources(), true);
    (void)initialised;
    QFile file(QStringLiteral(":/pages/%1.html").arg(QLatin1String(name)));
    // A page that cannot be opened yields an empty string, which leaves the view blank rather than
    // failing.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

const char* const kIntroduction =
    "1. 本工具复制淘宝网上的宝贝：标题、价格、库存、销售属性、宝贝描述和全部图片，生成淘宝助理 4.X 或 5.X "
    "可以导入的数据文件。\n\n"
    "2. 在导航栏选择单个采集、列表采集或店铺采集，输入地址后点击“添加到列表”，宝贝会出现在列表中；"
    "也可以导入以前导出的宝贝列表。\n\n"
    "3. 在“下载配置”中设置价格、库存和图片选项，回到采集页面选择保存路径，点击“开始采集”。"
    "完成后用淘宝助理导入生成的文件即可。";

// Only web addresses (http, https) are handed to the desktop: an item address comes from outside, and another
// scheme could open a local file or start a program.
bool isWebAddress(const QString& address) {
    // Strict parsing makes a malformed address invalid instead of repairing it. Text without a
    // scheme, such as "item.htm", gets through the parser but fails the scheme test below.
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

// Compares after conversion from GBK, so the literals can stay UTF-8. The texts returned here must
// stay identical to those in AddressBox::holdsPlaceholder, which recognises a placeholder by its
// wording alone; a text changed in one place only would no longer be cleared.
QString placeholderForMode(const std::string& gbkMode) {
    const QString mode = toQt(gbkMode);
    if (mode == q("单品")) {
        return q("请输入宝贝地址");
    }
    if (mode == q("列表")) {
        return q("请输入列表地址");
    }
    if (mode == q("店铺")) {
        return q("请输入店铺地址");
    }
    return {};
}

AddressBox::AddressBox(std::function<std::string()> inputMode, QWidget* parent)
    : QLineEdit(parent), inputMode_(std::move(inputMode)) {}

// Checks the texts of all three modes, whatever the current mode is. There is no separate flag, so
// a user who types exactly one of these texts has it treated as a placeholder too.
bool AddressBox::holdsPlaceholder() const {
    const QString t = text();
    return t == q("请输入宝贝地址") || t == q("请输入列表地址") || t == q("请输入店铺地址");
}

void AddressBox::clearPlaceholder() {
    if (holdsPlaceholder()) {
        clear();
    }
}

// A press in a box that already has the focus brings no focus event, so this is what clears a
// placeholder put in by a page switch. Clearing comes first so that the base class places the
// cursor in the emptied text.
void AddressBox::mousePressEvent(QMouseEvent* event) {
    clearPlaceholder();
    QLineEdit::mousePressEvent(event);
}

void AddressBox::focusInEvent(QFocusEvent* event) {
    // Back from its own context menu the box keeps what it holds; a paste from that menu empties it first.
    if (event->reason() != Qt::PopupFocusReason) {
        clearPlaceholder();
    }
    QLineEdit::focusInEvent(event);
}

void AddressBox::focusOutEvent(QFocusEvent* event) {
    // The focus going to the box's own context menu is no leaving: the menu's paste would land after the text.
    if (event->reason() != Qt::PopupFocusReason && text().isEmpty()) {
        // The mode is asked for at this moment and not remembered, so the text follows the
        // navigation item chosen last.
        setText(placeholderForMode(inputMode_()));
    }
    QLineEdit::focusOutEvent(event);
}

void AddressBox::keyPressEvent(QKeyEvent* event) {
    // The box may hold a placeholder while it has the focus: a page switch puts the new mode's one in.
    const QString typed = event->text();
    // Arrows, Backspace and Enter carry no printable text and leave the placeholder alone, so
    // Enter can still submit it. Ctrl+V produces a control character rather than a printable one,
    // which is why paste is matched separately.
    if ((!typed.isEmpty() && typed.at(0).isPrint()) || event->matches(QKeySequence::Paste)) {
        clearPlaceholder();
    }
    QLineEdit::keyPressEvent(event);
}

void AddressBox::inputMethodEvent(QInputMethodEvent* event) {
    // Chinese typed through an input method arrives here and not as key presses. The preedit text
    // counts as well, so the placeholder goes when composing begins; an event with both strings
    // empty changes nothing.
    if (!event->commitString().isEmpty() || !event->preeditString().isEmpty()) {
        clearPlaceholder();
    }
    QLineEdit::inputMethodEvent(event);
}

void AddressBox::dropEvent(QDropEvent* event) {
    // Has to come before the base class inserts the dropped text, which would otherwise be mixed
    // into the placeholder.
    clearPlaceholder();
    QLineEdit::dropEvent(event);
}

void AddressBox::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setObjectName(QStringLiteral("addressBoxMenu"));
    // popup() returns at once, so the menu must outlive this method; the attribute frees it when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The standard paste action calls a slot the box cannot override: it empties a placeholder first instead.
    const QString pasteText = QLineEdit::tr("&Paste");
    for (QAction* action : menu->actions()) {
        // The action's text may go on after the caption with a tab and the shortcut, hence the
        // prefix match. Every text starts with an empty string, so without the emptiness test an
        // empty translation would rewire the whole menu.
        if (!pasteText.isEmpty() && action->text().startsWith(pasteText)) {
            // Removes the standard connection to paste(); if it stayed, the clipboard text would
            // go in twice.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] {
                clearPlaceholder();
                paste();
            });
        }
    }
    menu->popup(event->globalPos());
}

// The order matters: the pages come first because the update calls and subscriptions at the end
// write to their widgets, and loadVendorPages needs both text views to exist.
MainWindow::MainWindow(app::Application& app, QtUiThread& ui)
    : app_(app), ui_(ui), exitAction_([] {
          // _Exit runs no destructors or atexit handlers and need not write out buffered streams,
          // hence the flush before it. The joins in the destructor are skipped on this path, so a
          // page fetch still under way does not delay the exit.
          std::fflush(nullptr);
          std::_Exit(0);
      }) {
    setWindowTitle(QStringLiteral("Quillop V3.04"));
    setWindowIcon(applicationIcon());
    // The size is fixed because the children are placed at absolute pixel positions and no layout
    // would move them.
    setFixedSize(703, 595);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    buildBanner(central);

    pageControl_ = new QStackedWidget(central);
    pageControl_->setObjectName(QStringLiteral("pageControl"));
    pageControl_->setGeometry(-3, 107, 702, 466);
    // The order of these four calls gives the page indexes 0 to 3 that the table in selectPage
    // refers to.
    pageControl_->addWidget(buildStartPage());
    pageControl_->addWidget(buildCollectPage());
    settingsPage_ = new SettingsPage(app_, ui_);
    pageControl_->addWidget(settingsPage_);
    pageControl_->addWidget(buildHelpPage());

    statusBar()->setSizeGripEnabled(false);
    auto* version = new QLabel(q("版本号：V3.0.4"));
    version->setObjectName(QStringLiteral("versionLabel"));
    statusBar()->addWidget(version, 1);
    pausedLabel_ = new QLabel(q("已暂停"));
    pausedLabel_->setObjectName(QStringLiteral("runPausedLabel"));
    statusBar()->addPermanentWidget(pausedLabel_);
    progressBar_ = new QProgressBar;
    progressBar_->setObjectName(QStringLiteral("runProgressBar"));
    progressBar_->setFixedWidth(180);
    progressBar_->setMaximumHeight(16);
    progressBar_->setFormat(QStringLiteral("%v/%m"));
    // The bar's own text is off; progressLabel_ beside it shows the figures.
    progressBar_->setTextVisible(false);
    statusBar()->addPermanentWidget(progressBar_);
    progressLabel_ = new QLabel;
    progressLabel_->setObjectName(QStringLiteral("runProgressLabel"));
    statusBar()->addPermanentWidget(progressLabel_);

    app_.log().subscribe([this](const std::string& text) { appendLog(text); });
    app_.runControl().subscribeButtons([this] { updateRunButtons(); });
    // The summary window appears first, and the dialogs about unsaved records come last because
    // they block until answered. By then the shared save path may already be a new default, so
    // offerUnsavedRecords takes the failed path from the figures.
    app_.runControl().subscribeCompletion([this](const shell::RunFigures& f) {
        showCompletion(f);
        renewDefaultSavePath();
        if (!f.fileWritten) {
            offerUnsavedRecords(f);
        }
    });
    app_.runControl().subscribeProgress([this] { updateProgress(); });
    ui_.setDialogParent(this);
    loadVendorPages();
    // These calls set the first state directly, without waiting for a notification.
    updateRunButtons();
    updateItemCount();
    updateProgress();
    savePathBox_->setText(toQt(app_.shared().output.savePath));
    // The path at start-up counts as a generated one. renewDefaultSavePath compares the box with
    // this copy to tell a default from a path the user chose.
    generatedSavePath_ = savePathBox_->text();
}

// Destroying a std::thread that is still joinable terminates the program, and the workers use ui_
// through this object, so they must finish first. Each request has a 15 second time-out, so
// destruction may have to wait for it.
MainWindow::~MainWindow() {
    for (auto& fetch : pageFetches_) {
        fetch.join();
    }
}

void MainWindow::loadVendorPages() {
    const std::pair<QTextBrowser*, std::string> pages[] = {{newsView_, app_.shared().hosts.newsPage},
                                                           {helpView_, app_.shared().hosts.helpPage}};
    for (const auto& [view, address] : pages) {
        // The worker only carries this pointer along; it is tested on the UI thread, since the
        // view may be gone by the time the posted call runs.
        QPointer<QTextBrowser> target(view);
        pageFetches_.emplace_back([this, target, address] {
            services::FetchOptions options;
            options.timeoutSeconds = 15;
            const std::string page = services::HttpClient::Fetch(address, options);
            // An empty answer counts as a failure and leaves the local page in the view.
            if (page.empty()) {
                return;
            }
            // Widgets may be touched on the UI thread only, so the worker posts the result back
            // instead of setting it itself.
            ui_.post([target, page] {
                if (target) {
                    target->setHtml(toQt(page));
                }
            });
        });
    }
}

void MainWindow::buildBanner(QWidget* central) {
    auto* strip = new QWidget(central);
    strip->setObjectName(QStringLiteral("bannerStrip"));
    // Wider than the fixed window of 703 pixels, so the last 33 pixels are cut off.
    strip->setGeometry(0, 0, 736, 64);
    // Without this a plain child widget does not paint the background colour set in its palette.
    strip->setAutoFillBackground(true);
    QPalette pal = strip->palette();
    pal.setColor(QPalette::Window, QColor(kBrandColour));
    strip->setPalette(pal);
    navBar_ = new navbar::NavBar(strip);
    navBar_->setGeometry(0, 0, 736, 64);

    rule(central, 0, 64, 755, 2);
    modeBanner_ = new QLabel(central);
    modeBanner_->setObjectName(QStringLiteral("modeBanner"));
    modeBanner_->setGeometry(-1, 65, 704, 38);
    modeBanner_->setPixmap(bannerPicture(1));
    // A child of the banner picture, so its position is relative to it: y 10 here is y 75 in the
    // central widget.
    modeDescription_ = new QLabel(modeBanner_);
    modeDescription_->setObjectName(QStringLiteral("modeDescription"));
    modeDescription_->setGeometry(160, 10, 528, 24);
}

// The page is created without a parent; the stacked widget takes ownership when the constructor
// adds it.
QWidget* MainWindow::buildStartPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("startPage"));
    auto* intro = new QLabel(q(kIntroduction), page);
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    intro->setGeometry(18, 21, 288, 240);
    newsView_ = new QTextBrowser(page);
    newsView_->setObjectName(QStringLiteral("newsView"));
    newsView_->setGeometry(312, 21, 384, 240);
    newsView_->setHtml(localPage("news"));
    // The view then loads nothing itself but still emits anchorClicked, which openLink filters.
    newsView_->setOpenLinks(false);
    connect(newsView_, &QTextBrowser::anchorClicked, this, &MainWindow::openLink);
    auto* manual = button(page, "使用说明", 524, 340, 96, 32, "manualButton");
    connect(manual, &QPushButton::clicked, this, [this] {
        const QString address = toQt(app_.shared().hosts.helpPage);
        if (isWebAddress(address)) {
            openExternally(QUrl(address), address);
        }
    });
    return page;
}

QWidget* MainWindow::buildCollectPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("collectPage"));
    addressLabel_ = new QLabel(q("商品地址："), page);
    addressLabel_->setObjectName(QStringLiteral("addressLabel"));
    addressLabel_->setGeometry(7, 2, 116, 30);
    addressBox_ = new AddressBox([this] { return app_.shared().inputMode; }, page);
    addressBox_->setObjectName(QStringLiteral("addressBox"));
    addressBox_->setGeometry(122, 2, 448, 30);
    addressBox_->setText(q("请输入宝贝地址"));
    addButton_ = button(page, "添加到列表", 577, 2, 76, 30, "addButton");
    // The address is read off the UI thread, for up to the request's time-out: the button waits meanwhile.
    connect(addButton_, &QPushButton::clicked, this, [this] {
        addButton_->setEnabled(false);
        // The callback may come after the window is gone, so it holds a guarded pointer instead of
        // using this.
        QPointer<QPushButton> button(addButton_);
        const bool started = app_.listFiller().beginAddToList(fromQt(addressBox_->text()), [button] {
            if (button) {
                button->setEnabled(true);
            }
        });
        // When the filler refuses to start, the button is released here without counting on the
        // callback.
        if (!started) {
            addButton_->setEnabled(true);
        }
    });
    // Enter goes through the button, so it does nothing while an earlier add is still waiting.
    connect(addressBox_, &QLineEdit::returnPressed, this, [this] {
        if (addButton_->isEnabled()) {
            addButton_->click();
        }
    });

    auto* panel = new QWidget(page);
    panel->setGeometry(7, 37, 687, 248);
    itemList_ = new QTreeView(panel);
    itemList_->setObjectName(QStringLiteral("itemList"));
    itemList_->setGeometry(-1, -1, 564, 248);
    itemList_->setRootIsDecorated(false);
    itemList_->setUniformRowHeights(true);
    itemList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    itemList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    itemModel_ = new ItemListModel(app_.items(), this);
    // Setting the model creates the view's selection model and the header's sections, so the
    // column widths and the selectionChanged connection below have to come after it.
    itemList_->setModel(itemModel_);
    const int widths[] = {500, 100, 50, 100};
    for (int c = 0; c < 4; ++c) {
        itemList_->header()->resizeSection(c, widths[c]);
    }
    // The tree view is a plain QTreeView, so its Delete key is caught in eventFilter.
    itemList_->installEventFilter(this);
    itemList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(itemList_, &QWidget::customContextMenuRequested, this, &MainWindow::showListMenu);
    connect(itemList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::syncSelectionToList);
    // A change of selection leaves the number of rows as it was, so it does not refresh the count.
    app_.items().subscribe([this](const shell::ItemListChange& change) {
        if (change.kind != shell::ItemListChange::Kind::SelectionChanged) {
            updateItemCount();
        }
    });

    auto* countCaption = new QLabel(q("宝贝数："), panel);
    countCaption->setGeometry(580, -2, 44, 24);
    itemCountLabel_ = new QLabel(QStringLiteral("0"), panel);
    itemCountLabel_->setObjectName(QStringLiteral("itemCountLabel"));
    itemCountLabel_->setGeometry(633, -2, 44, 24);
    connect(button(panel, "删除", 590, 20, 72, 24, "deleteButton"), &QPushButton::clicked, this,
            &MainWindow::deleteSelectedRows);
    connect(button(panel, "清空", 590, 47, 72, 24, "clearButton"), &QPushButton::clicked, this, &MainWindow::clearList);
    connect(button(panel, "导入", 590, 74, 72, 24, "importButton"), &QPushButton::clicked, this,
            &MainWindow::importList);
    connect(button(panel, "导出列表", 590, 102, 72, 24, "exportButton"), &QPushButton::clicked, this,
            &MainWindow::exportList);
    rule(panel, 562, 129, 128, 2);
    startButton_ = button(panel, "开始采集", 579, 139, 91, 30, "startButton");
    pauseButton_ = button(panel, "暂停", 579, 175, 91, 30, "pauseButton");
    stopButton_ = button(panel, "停止", 579, 211, 91, 30, "stopButton");
    connect(startButton_, &QPushButton::clicked, this, &MainWindow::startRun);
    connect(pauseButton_, &QPushButton::clicked, this, [this] { app_.runControl().togglePause(); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { app_.runControl().stop(); });
    // Inside the list panel like the run buttons; the panel's right edge clips it to a narrow strip.
    auto* shop = button(panel, "", 666, 7, 32, 112, "shopButton");
    // The button starts at 666 in a panel 687 wide, so 21 of its 32 pixels show. It has no
    // caption, and the tip is what names it.
    shop->setToolTip(q("本店地址"));
    // Fills in the address only; the input mode stays that of the current navigation item.
    connect(shop, &QPushButton::clicked, this, [this] { addressBox_->setText(toQt(app_.shared().hosts.shopAddress)); });

    auto* saveCaption = new QLabel(q("保存路径："), page);
    saveCaption->setGeometry(7, 290, 116, 30);
    savePathBox_ = new QLineEdit(page);
    savePathBox_->setObjectName(QStringLiteral("savePathBox"));
    savePathBox_->setGeometry(122, 290, 449, 30);
    // Typing changes the save path but not the derived folder and base name.
    connect(savePathBox_, &QLineEdit::textEdited, this,
            [this](const QString& text) { app_.shared().output.savePath = fromQt(text); });
    connect(button(page, "浏览", 578, 290, 76, 30, "browseButton"), &QPushButton::clicked, this,
            &MainWindow::browseSavePath);

    auto* logFrame = new QTabWidget(page);
    logFrame->setGeometry(7, 326, 688, 136);
    logBox_ = new QPlainTextEdit;
    logBox_->setObjectName(QStringLiteral("logBox"));
    logBox_->setReadOnly(true);
    logFrame->addTab(logBox_, q("操作记录"));
    return page;
}

QWidget* MainWindow::buildHelpPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("helpPage"));
    helpView_ = new QTextBrowser(page);
    helpView_->setObjectName(QStringLiteral("helpView"));
    helpView_->setGeometry(1, 28, 700, 440);
    helpView_->setHtml(localPage("help"));
    helpView_->setOpenLinks(false);
    connect(helpView_, &QTextBrowser::anchorClicked, this, &MainWindow::openLink);
    return page;
}

// Items 1 to 6 show a page and item 7 asks about leaving. Items 2, 3 and 4 share page 1 and differ
// in description, label and input mode: item 3 reads rows[2], which shows page 1 with the mode
// "列表".
void MainWindow::selectPage(int item) {
    struct PageRow {
        int page;
        const char* description;
        const char* label;
        const char* mode;
    };
    // Indexed by item number minus one, so the rows must keep the order of the captions in
    // setUpNavigation. A null mode marks a page without an address box, and its label is then not
    // read.
    static const PageRow rows[] = {
        {0, "", nullptr, nullptr},
        {1, "【单个模式】 就是指定采集一个点宝贝 输入该宝贝地址即可进行采集 可以添加多个", "宝贝地址：", "单品"},
        {1, "【列表模式】 就是仅仅采集某个店铺的一个分类 输入分类的网页地址即可进行采集", "列表地址：", "列表"},
        {1, "【店铺模式】 就是采集整个店铺的所有宝贝 只需输入店铺的首页地址即可进行采集", "店铺地址：", "店铺"},
        {2, "可以对采集的一些信息进行设置", nullptr, nullptr},
        {3, "", nullptr, nullptr},
    };
    if (item == 7) {
        requestExit();
        // Still here: the bar marks the page shown again, so that "退出系统" can be chosen once more.
        reselectCurrentNavItem();
        return;
    }
    // Keeps the table lookup below within its six rows.
    if (item < 1 || item > 6) {
        return;
    }
    // Set for items 1 to 6 only, so the exit item never becomes the one that
    // reselectCurrentNavItem goes back to.
    currentNavItem_ = item;
    const PageRow& row = rows[item - 1];
    pageControl_->setCurrentIndex(row.page);
    modeBanner_->setPixmap(bannerPicture(item));
    modeDescription_->setText(q(row.description));
    if (row.mode) {
        addressLabel_->setText(q(row.label));
        // The table is UTF-8 and the shared input mode is GBK, so the comparison is made in GBK.
        const std::string mode = services::utf8ToGbk(row.mode);
        // Choosing the same mode again, even after a visit to the settings page, keeps the address
        // typed so far. Only a real change of mode replaces it with the new placeholder.
        if (app_.shared().inputMode != mode) {
            addressBox_->setText(placeholderForMode(mode));
        }
        app_.shared().inputMode = mode;
    }
}

// Returns when the user declines, and also when a replaced exit action returns, so callers must
// cope with the window still being there.
void MainWindow::requestExit() {
    ExitConfirmWindow confirm(this);
    if (Dialogs::exec(confirm) == QDialog::Accepted) {
        if (trayIcon_) {
            // The default exit action runs no destructors, so the icon has to be taken down here
            // or it could linger in the tray.
            trayIcon_->hide();
        }
        exitAction_();
    }
}

void MainWindow::reselectCurrentNavItem() {
    if (navBar_->selectedItem() == currentNavItem_) {
        return;
    }
    // The handler is taken off during the selection so that marking the item cannot run
    // selectPage. The binding put back afterwards must be the same as the one in setUpNavigation.
    navBar_->SetClickHandler({});
    navBar_->SelectItem(currentNavItem_, true);
    navBar_->SetClickHandler([this](int item) { selectPage(item); });
}

void MainWindow::setUpNavigation() {
    navBar_->Attach(65, 58, QColor(255, 255, 255), QColor(179, 71, 24), false, 0, true);
    navBar_->SetClickHandler([this](int item) { selectPage(item); });
    // The position decides the item number that selectPage receives: captions[0] is item 1 and
    // captions[6] is item 7, the exit. The pictures are numbered from 1 in the same way.
    static const char* const captions[] = {"开始页面", "单个采集", "列表采集", "店铺采集",
                                           "下载配置", "使用帮助", "退出系统"};
    for (int i = 0; i < 7; ++i) {
        if (i == 2) {
            navBar_->AddSeparator(5);
        }
        navbar::NavItem item;
        item.picture = navbar::navigationPicture(i + 1);
        item.caption = q(captions[i]);
        navBar_->AddItem(item);
    }
}

// A value given through setTrayAvailable wins. Without one the desktop is asked anew on each call,
// which lets closeEvent notice a tray that appeared later.
bool MainWindow::trayAvailable() const {
    return trayAvailable_.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void MainWindow::setTrayAvailable(bool available) {
    trayAvailable_ = available;
    if (available) {
        setUpTrayIcon();
    } else if (trayIcon_) {
        // The icon is hidden but kept, so a later call with true shows the same one again.
        trayIcon_->hide();
    }
}

void MainWindow::restoreFromTray() {
    // show() alone would leave a minimised window minimised, so that case needs showNormal().
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

// May be called repeatedly: the icon, its menu and its connection are created once, and later
// calls only show the icon.
void MainWindow::setUpTrayIcon() {
    if (!trayAvailable()) {
        return;
    }
    if (trayIcon_) {
        trayIcon_->show();
        return;
    }
    trayIcon_ = new QSystemTrayIcon(windowIcon(), this);
    trayIcon_->setObjectName(QStringLiteral("trayIcon"));
    // The tip keeps at most 127 bytes of its GBK form.
    std::string tip = fromQt(windowTitle());
    if (tip.size() > 127) {
        std::size_t cut = 0;
        // Advances by whole characters so that a two-byte character is never split. With 126
        // single bytes followed by a two-byte character, 126 + 2 exceeds 127 and the cut stays at
        // 126.
        while (cut < tip.size() && cut + services::charLengthAt(tip, cut) <= 127) {
            cut += services::charLengthAt(tip, cut);
        }
        tip.resize(cut);
    }
    trayIcon_->setToolTip(toQt(tip));
    // The tray icon does not take ownership of its context menu, so the window is made its parent.
    auto* menu = new QMenu(q("系统菜单"), this);
    menu->addAction(q("退出程序"), this, &MainWindow::requestExit);
    trayIcon_->setContextMenu(menu);
    // Trays that speak the StatusNotifierItem protocol report a click, never a double click: both bring the
    // window back, and neither hides it.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            restoreFromTray();
        }
    });
    trayIcon_->show();
}

void MainWindow::showSettings() {
    settingsPage_->showOptions();
}

// Each call adds another timer that fires every three seconds, so one call is enough.
void MainWindow::startMemoryTrim() {
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("memoryTrimTimer"));
    connect(timer, &QTimer::timeout, this, [] { app::trimMemory(); });
    timer->start(3000);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The event is refused in every case: the window is either hidden or the process ends through
    // the exit action. A user who declines the question therefore keeps the window open.
    event->ignore();
    // A tray that came up after start-up gets its icon now.
    if (!trayIcon_ && trayAvailable()) {
        setUpTrayIcon();
    }
    // Without a tray a hidden window could not be brought back, and a minimised one vanishes on desktops
    // without a taskbar: closing then means ending, after the usual question.
    if (trayIcon_ && trayIcon_->isVisible() && trayAvailable()) {
        hide();
    } else {
        requestExit();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == itemList_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The platform's own delete shortcuts are accepted, and the bare Delete key in any case.
        // Returning true keeps the key from the tree view.
        if (key->matches(QKeySequence::Delete) ||
            (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier)) {
            deleteSelectedRows();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
    // Activation covers the window losing the focus to another window as well.
    if (event->type() == QEvent::ActivationChange && navBar_) {
        navBar_->Invalidate();
    }
    QMainWindow::changeEvent(event);
}

// Copies the view's selection into the list's own flags, which the delete command works from.
// Every row is written, so rows that lost the selection are cleared too: with four rows and rows 1
// and 3 selected, the flags become false, true, false, true.
void MainWindow::syncSelectionToList() {
    auto& items = app_.items();
    std::vector<bool> selected(items.count(), false);
    for (const QModelIndex& index : itemList_->selectionModel()->selectedRows()) {
        // A selected row beyond the list's current count is skipped, as it would index past the
        // end of the flags.
        if (index.row() < static_cast<int>(selected.size())) {
            selected[static_cast<std::size_t>(index.row())] = true;
        }
    }
    for (std::size_t i = 0; i < selected.size(); ++i) {
        items.setSelected(i, selected[i]);
    }
}

void MainWindow::updateItemCount() {
    itemCountLabel_->setText(QString::number(app_.items().count()));
}

void MainWindow::updateRunButtons() {
    const shell::RunButtons& b = app_.runControl().buttons();
    startButton_->setEnabled(b.startEnabled);
    pauseButton_->setEnabled(b.pauseEnabled);
    stopButton_->setEnabled(b.stopEnabled);
    // Pausing and resuming share one button; its click calls togglePause in both states.
    pauseButton_->setText(b.pauseShowsResume ? q("继续") : q("暂停"));
}

void MainWindow::appendLog(const std::string& gbkText) {
    QString text = toQt(gbkText);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // textCursor() returns a copy, so inserting through it does not move the user's own cursor,
    // and it works although the box is read-only. Nothing is put between two texts, so each has to
    // bring its own line break.
    QTextCursor cursor = logBox_->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    logBox_->verticalScrollBar()->setValue(logBox_->verticalScrollBar()->maximum());
}

// completion_ is a QPointer, so a summary window that has already been destroyed reads as null,
// and deleting null does nothing.
void MainWindow::showCompletion(const shell::RunFigures& figures) {
    // One at a time: the last run's summary replaces the one before.
    // Deleted at once rather than closed, so that it is gone from the screen's windows right away.
    delete completion_.data();
    completion_ = new CompletionWindow(figures);
    completion_->show();
}

void MainWindow::startRun() {
    const QString path = savePathBox_->text();
    app_.shared().output.savePath = fromQt(path);
    // The overwrite question is asked only when a run could begin. With an empty list or path the
    // call goes straight on to start(), which is left to deal with it. A folder is not a file to
    // overwrite, so it raises no question either.
    if (app_.runControl().buttons().startEnabled && app_.items().count() > 0 && !path.isEmpty()) {
        const std::string gbkPath = fromQt(path);
        if (services::pathExists(gbkPath) && !services::isFolder(gbkPath) &&
            !Dialogs::question(this, q("提示"), q("文件已存在，是否覆盖？\n") + path)) {
            return;
        }
    }
    app_.runControl().start();
}

void MainWindow::renewDefaultSavePath() {
    // A path that the user typed or browsed to is kept for the next run.
    if (savePathBox_->text() != generatedSavePath_) {
        return;
    }
    auto& output = app_.shared().output;
    output.savePath = shell::unusedDefaultSavePath(app_.defaultSaveFolder());
    shell::deriveOutputTarget(output, output.savePath);
    // Remembered in the same form as the box shows it; without this the new default would be taken
    // for the user's own path after the next run.
    generatedSavePath_ = toQt(output.savePath);
    savePathBox_->setText(generatedSavePath_);
}

void MainWindow::offerUnsavedRecords(const shell::RunFigures& figures) {
    auto& control = app_.runControl();
    std::string failedPath = figures.savePath;
    std::string reason = figures.writeFailure;
    std::vector<std::string> failedPaths{failedPath};
    // Ends when the records are saved, when the user cancels, or when a path fails for the second
    // time. If A failed in the run, choosing B and failing asks again, and a second failure of B
    // discards the records. A is in the list from the start, so it gets one retry.
    while (control.hasUnsavedRecords()) {
        Dialogs::message(this, q("提示"),
                         q("导入文件写入失败：") + toQt(failedPath) + QLatin1Char('\n') + toQt(reason));
        // The dialog opens where the file was meant to go, or in the default folder when that is missing.
        const std::size_t slash = services::findLastText(failedPath, "/");
        // "out/a.csv" gives "out"; a path without a slash gives an empty string.
        const std::string meant = slash == services::npos ? std::string() : failedPath.substr(0, slash);
        const QString folder = toQt(services::isFolder(meant) ? meant : app_.defaultSaveFolder());
        const QString chosen =
            Dialogs::saveFileName(this, q("逗号分隔符文件(*.csv)"), QStringLiteral("csv"), q("导入文件另存为"), folder);
        if (chosen.isEmpty()) {
            control.discardUnsavedRecords();
            break;
        }
        const std::string path = fromQt(chosen);
        // The same path may work now (the dialog can make the missing folder); failing twice ends the offer.
        const bool failedBefore = std::find(failedPaths.begin(), failedPaths.end(), path) != failedPaths.end();
        const shell::ImportWriteResult written = control.saveUnsavedRecords(path);
        if (written.written) {
            // The user may have closed the summary while the dialogs were open.
            if (completion_) {
                completion_->showImportFile(path);
            }
            break;
        }
        failedPath = path;
        reason = written.reason;
        // Added only after failedBefore was worked out; the other way round, the first failure of
        // a new path would already end the offer.
        failedPaths.push_back(path);
        if (failedBefore) {
            // Shown here because discarding ends the loop; after a first failure the message at
            // the top of the loop reports it.
            Dialogs::message(this, q("提示"),
                             q("导入文件写入失败：") + toQt(failedPath) + QLatin1Char('\n') + toQt(reason));
            control.discardUnsavedRecords();
        }
    }
}

void MainWindow::updateProgress() {
    const shell::RunProgress& p = app_.runControl().progress();
    progressBar_->setVisible(p.running);
    progressLabel_->setVisible(p.running);
    pausedLabel_->setVisible(p.running && p.paused);
    // A range of 0 to 0 would turn the bar into a busy indicator, so the maximum is at least 1
    // even when there are no items. The label still shows the true total.
    progressBar_->setRange(0, std::max(p.totalItems, 1));
    progressBar_->setValue(p.finishedItems);
    progressLabel_->setText(QStringLiteral("%1/%2").arg(p.finishedItems).arg(p.totalItems));
}

void MainWindow::openExternally(const QUrl& address, const QString& shown) {
    Dialogs::openAddress(this, address, shown);
}

void MainWindow::openLink(const QUrl& link) {
    // Links of the pages shown go to the desktop's browser; the view itself never follows them.
    const QString address = link.toString();
    // A link within the page or a relative one has no scheme, so a click on it does nothing.
    if (isWebAddress(address)) {
        openExternally(link, address);
    }
}

void MainWindow::showListMenu(const QPoint& position) {
    QMenu menu(q("列表菜单"), this);
    menu.addAction(q("导出宝贝列表")); // no action of its own: the export is the button's
    menu.addAction(q("用IE打开宝贝链接"), this, &MainWindow::openItemPage);
    menu.addAction(q("用EXCEL打开宝贝列表"), this, &MainWindow::openListInSpreadsheet);
    menu.addSeparator();
    menu.addAction(q("复制宝贝地址"), this, &MainWindow::copyItemAddress);
    menu.addAction(q("复制宝贝名称"), this, &MainWindow::copyItemName);
    menu.addAction(q("删除选中宝贝"), this, &MainWindow::deleteSelectedRows);
    // The view reports the position in the coordinates of its viewport, not of the whole widget
    // with its header. exec() blocks until the menu closes, so the menu can live on the stack.
    menu.exec(itemList_->viewport()->mapToGlobal(position));
}

void MainWindow::deleteSelectedRows() {
    // Works from the flags that syncSelectionToList keeps in step with the view, so the button,
    // the key and the menu delete the same rows.
    app_.items().deleteSelectedRows();
}

void MainWindow::clearList() {
    app_.items().clearList();
}

void MainWindow::exportList() {
    if (app_.items().count() == 0) {
        return;
    }
    const QString path = Dialogs::saveFileName(this, q("宝贝列表文件(*.txt)"), QStringLiteral("txt"));
    if (path.isEmpty()) {
        return;
    }
    // Only success is announced here; a failed export shows no message from this method, and
    // importList does the same.
    if (app_.items().exportListFile(fromQt(path))) {
        Dialogs::message(this, q("信息："), q("宝贝列表已经成功导出！"));
    }
}

void MainWindow::importList() {
    const QString path = Dialogs::openFileName(this, q("宝贝列表文件(*.txt)"));
    if (path.isEmpty()) {
        return;
    }
    if (app_.items().importListFile(fromQt(path)) == shell::ListImportResult::Imported) {
        Dialogs::message(this, q("温馨提示："), q("已经成功导入宝贝列表！"));
    }
}

void MainWindow::openListInSpreadsheet() {
    const std::string path = app_.runDirectory() + "/temp.xlsx";
    shell::writeListSpreadsheet(app_.items().rows(), path);
    // As before: whatever workbook is there (this one, or an earlier one) is opened.
    if (services::pathExists(path)) {
        // Goes past the isWebAddress test, which would refuse a local file; the path is built here
        // and does not come from an item.
        openExternally(QUrl::fromLocalFile(toQt(path)), toQt(path));
    }
}

void MainWindow::openItemPage() {
    const QString address = toQt(app_.items().currentRow().address);
    // An empty address fails this test as well, so nothing is opened for it.
    if (isWebAddress(address)) {
        openExternally(QUrl(address), address);
    }
}

void MainWindow::copyItemAddress() {
    // Takes the list's current row and not the selection, so one address is copied even when
    // several rows are selected.
    QApplication::clipboard()->setText(toQt(app_.items().currentRow().address));
}

void MainWindow::copyItemName() {
    QApplication::clipboard()->setText(toQt(app_.items().currentRow().name));
}

void MainWindow::browseSavePath() {
    const QString path = Dialogs::saveFileName(this, q("逗号分隔符文件(*.csv)"), QStringLiteral("csv"));
    if (path.isEmpty()) {
        return;
    }
    settingsPage_->applyBrowsedPath(fromQt(path));
    // Read back from the shared settings after the settings page has applied the path, so the box
    // shows what was stored there. setText does not trigger the typing handler.
    savePathBox_->setText(toQt(app_.shared().output.savePath));
}

} // namespace quillop::gui
