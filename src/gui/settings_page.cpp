/*
 * Builds the options page at fixed positions and keeps it in step with the shared options. The
 * constructor creates the controls, connects their change signals to the model, then fills them
 * from it. Edits go to the model at once, while showOptions goes the other way with showing_ set,
 * so that filling a control does not count as an edit. Saving therefore writes the model and never
 * reads the controls.
 */
#include "gui/settings_page.h"

#include "gui/credentials_dialog.h"
#include "gui/dialogs.h"
#include "gui/gbk_qt.h"
#include "gui/qt_ui_thread.h"
#include "shell/settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <utility>

namespace quillop::gui {

namespace {

// For literals in this source, which are UTF-8; text held by the model goes through toQt and
// fromQt instead.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QLabel* label(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(q(text), parent);
    l->setGeometry(x, y, w, h);
    return l;
}

QLineEdit* box(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(x, y, w, h);
    return e;
}

QCheckBox* check(QWidget* parent, const char* text, const char* name, int x, int y, int w, int h) {
    auto* c = new QCheckBox(q(text), parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(x, y, w, h);
    return c;
}

// The rule is placed 10 below the top of the 20-high label, at its middle: a caption at 22 gets
// its line at 32.
void caption(QWidget* parent, const char* text, int y) {
    auto* l = label(parent, text, 14, y, 120, 20);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(130, y + 10, 530, 2);
}

} // namespace

SettingsPage::SettingsPage(app::Application& app, QtUiThread& ui, QWidget* parent)
    : QWidget(parent), app_(app), ui_(ui) {
    setObjectName(QStringLiteral("settingsPage"));
    auto* frame = new QGroupBox(q("宝贝采集设置"), this);
    frame->setGeometry(8, 6, 686, 452);

    caption(frame, "宝贝图片选项", 22);
    downloadDesc_ = check(frame, "下载描述图片", "downloadDescPictures", 30, 46, 130, 22);
    taobaoOnly_ = check(frame, "只下载淘宝空间图片", "taobaoSpaceOnly", 170, 46, 160, 22);
    label(frame, "（只有“下载描述图片”选择时才有效）", 336, 46, 300, 22);
    label(frame, "描述图片下载失败处理方式：", 30, 74, 190, 24);
    failurePolicy_ = new QComboBox(frame);
    failurePolicy_->setObjectName(QStringLiteral("failurePolicy"));
    failurePolicy_->setGeometry(222, 74, 170, 24);
    // The order matters: the model stores the position plus one, so a new entry belongs at the end
    // unless stored values are converted.
    failurePolicy_->addItems({q("保持不变"), q("删除图片"), q("重新下载 仍失败删除")});
    label(frame, "（建议选择带删除的选项）", 400, 74, 220, 24);

    caption(frame, "宝贝信息选项", 110);
    label(frame, "宝贝价格：", 30, 136, 80, 24);
    adjustPrice_ = check(frame, "价格调整", "adjustPrice", 110, 136, 90, 24);
    pricePercent_ = box(frame, "pricePercent", 200, 136, 60, 24);
    label(frame, "％ 保留小数位", 264, 136, 100, 24);
    priceDecimals_ = box(frame, "priceDecimals", 366, 136, 40, 24);
    label(frame, "宝贝库存：", 30, 166, 80, 24);
    uniformStock_ = check(frame, "库存统一为", "uniformStock", 110, 166, 100, 24);
    stockValue_ = box(frame, "stockValue", 210, 166, 60, 24);
    // What can be typed: a percentage with at most one ".", one of the decimals the rounding knows, a whole
    // stock. A value loaded from the file is shown as it is.
    const std::pair<QLineEdit*, const char*> numberBoxes[] = {
        {pricePercent_, "[0-9]*\\.?[0-9]*"}, {priceDecimals_, "[0-6]?"}, {stockValue_, "[0-9]*"}};
    // A validator restrains typing, not setText, and these patterns also accept an empty box, so
    // the model can receive an empty string for any of the three.
    for (const auto& [numberBox, pattern] : numberBoxes) {
        numberBox->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), numberBox));
    }

    caption(frame, "替换设置", 202);
    const char* const rowNames[] = {"替换一：", "替换二：", "替换三："};
    for (int i = 0; i < 3; ++i) {
        const int y = 228 + i * 30;
        label(frame, rowNames[i], 30, y, 70, 24);
        // Row 0 is replaceFrom1 at y 228, row 2 is replaceFrom3 at y 288. The temporary name lives
        // until the call ends, and box copies it into a QString.
        replaceFrom_[static_cast<std::size_t>(i)] =
            box(frame, QStringLiteral("replaceFrom%1").arg(i + 1).toLatin1().constData(), 100, y, 200, 24);
        label(frame, "-->", 306, y, 30, 24);
        replaceTo_[static_cast<std::size_t>(i)] =
            box(frame, QStringLiteral("replaceTo%1").arg(i + 1).toLatin1().constData(), 338, y, 200, 24);
    }
    label(frame, "说明： 替换只是简单的替换，比如QQ、手机号等", 30, 318, 400, 20);
    label(frame, "替换的对象是 宝贝标题跟宝贝描述信息里面的内容", 30, 338, 400, 20);

    caption(frame, "生成选项", 368);
    // Both radio buttons share one parent, which makes them exclusive: checking one unchecks the
    // other.
    layout4_ = new QRadioButton(q("生成淘宝助理4.X数据"), frame);
    layout4_->setObjectName(QStringLiteral("layout4"));
    layout4_->setGeometry(30, 394, 170, 24);
    layout5_ = new QRadioButton(q("生成淘宝助理5.X数据"), frame);
    layout5_->setObjectName(QStringLiteral("layout5"));
    layout5_->setGeometry(210, 394, 170, 24);
    auto* saveButton = new QPushButton(q("保存配置"), frame);
    saveButton->setObjectName(QStringLiteral("saveSettingsButton"));
    saveButton->setGeometry(580, 414, 90, 28);
    connect(saveButton, &QPushButton::clicked, this, &SettingsPage::save);
    credentialsButton_ = new QPushButton(q("开放平台账号"), frame);
    credentialsButton_->setObjectName(QStringLiteral("credentialsButton"));
    credentialsButton_->setGeometry(464, 414, 110, 28);
    connect(credentialsButton_, &QPushButton::clicked, this, &SettingsPage::editCredentials);
    // Workers read the credentials list without a lock: it is changed only while no run is going.
    QPointer<QPushButton> credentialsButton = credentialsButton_;
    // The subscription may outlive the page. The button is destroyed with the page, so its pointer
    // is tested before anything is reached through this.
    app_.runControl().subscribeButtons([this, credentialsButton] {
        if (credentialsButton) {
            credentialsButton->setEnabled(app_.runControl().buttons().startEnabled);
        }
    });

    // Connecting comes after the combo box got its entries, because adding them selects index 0
    // and would have overwritten the stored policy. Filling comes last and is shielded by
    // showing_.
    bindControls();
    showOptions();
}

void SettingsPage::bindControls() {
    // The connections below keep addresses of single fields, so the options object and its
    // replacements must stay in place as long as the page lives. New values may be assigned to
    // them, but the storage must not move.
    auto& o = app_.shared().options;
    // textChanged fires for setText as well as for typing, hence the test of showing_. Each
    // keystroke is stored, including half-typed values.
    auto onText = [this](QLineEdit* e, std::string* field) {
        connect(e, &QLineEdit::textChanged, this, [this, field](const QString& t) {
            if (!showing_) {
                *field = fromQt(t);
            }
        });
    };
    auto onCheck = [this](QCheckBox* c, bool* field) {
        connect(c, &QCheckBox::toggled, this, [this, field](bool on) {
            if (!showing_) {
                *field = on;
            }
        });
    };
    onCheck(downloadDesc_, &o.downloadDescPictures);
    onCheck(taobaoOnly_, &o.taobaoSpaceOnly);
    onCheck(adjustPrice_, &o.adjustPrice);
    onCheck(uniformStock_, &o.uniformStock);
    onText(pricePercent_, &o.pricePercent);
    onText(priceDecimals_, &o.priceDecimals);
    onText(stockValue_, &o.stockValue);
    for (std::size_t i = 0; i < 3; ++i) {
        onText(replaceFrom_[i], &o.replacements[i].from);
        onText(replaceTo_[i], &o.replacements[i].to);
    }
    // Index 0 to 2 is stored as 1 to 3; choosing the last entry stores 3.
    connect(failurePolicy_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!showing_) {
            app_.shared().options.shownFailurePolicy = index + 1;
        }
    });
    // One connection serves both radio buttons: choosing layout5_ unchecks layout4_, whose signal
    // then stores false.
    connect(layout4_, &QRadioButton::toggled, this, [this](bool on) {
        if (!showing_) {
            app_.shared().options.layout4Checked = on;
        }
    });
}

void SettingsPage::showOptions() {
    const auto& o = app_.shared().options;
    // The setters below emit their signals before they return, so the flag covers all of them.
    // Without it, values would be written back while the model is still being read. A new control
    // needs its setter between the two assignments.
    showing_ = true;
    downloadDesc_->setChecked(o.downloadDescPictures);
    taobaoOnly_->setChecked(o.taobaoSpaceOnly);
    // Whether the box can be used is taken from the model only here, so a later change of that
    // field shows after the next call.
    taobaoOnly_->setEnabled(o.taobaoSpaceOnlyEnabled);
    adjustPrice_->setChecked(o.adjustPrice);
    uniformStock_->setChecked(o.uniformStock);
    // The reverse of the stored numbering: 1 selects index 0 and 3 selects index 2. A stored 0
    // gives -1, which leaves the combo box without a selection, and showing_ keeps that from
    // reaching the model.
    failurePolicy_->setCurrentIndex(o.shownFailurePolicy - 1);
    pricePercent_->setText(toQt(o.pricePercent));
    priceDecimals_->setText(toQt(o.priceDecimals));
    stockValue_->setText(toQt(o.stockValue));
    for (std::size_t i = 0; i < 3; ++i) {
        replaceFrom_[i]->setText(toQt(o.replacements[i].from));
        replaceTo_[i]->setText(toQt(o.replacements[i].to));
    }
    (o.layout4Checked ? layout4_ : layout5_)->setChecked(true);
    showing_ = false;
}

void SettingsPage::save() {
    // The model already holds each edit, so nothing is collected from the controls first. The
    // file's place follows from the run directory.
    shell::saveSettings(app_.shared().options, shell::settingsFilePath(app_.runDirectory()), ui_);
}

void SettingsPage::editCredentials() {
    // The disabled button stops clicks, but this method is public, so the state is tested again
    // for other callers.
    if (!app_.runControl().buttons().startEnabled) {
        return;
    }
    CredentialsDialog dialog(app_, this);
    Dialogs::exec(dialog);
}

void SettingsPage::applyBrowsedPath(const std::string& gbkPath) {
    // Changes the output settings, not the copy options, so no control on this page needs
    // refreshing.
    shell::browseSavePath(app_.shared().output, gbkPath, ui_);
}

} // namespace quillop::gui
