/*
 * Edits the ordered list of App Keys and secrets on a working copy, entries_, which is read from
 * the credential file on opening and handed to the application only by save(); cancelling drops
 * it. Each change goes to entries_ first, then showEntries() rebuilds the table from it and ends
 * in updateButtons(), so table rows and list indexes match. A test of one entry runs on the thread
 * test_, which posts its text back to the window's own thread. testing_ is read and written on
 * that thread only and allows one test at a time.
 */
#include "gui/credentials_dialog.h"

#include "app/credential_check.h"
#include "app/credential_list.h"
#include "app/credential_store.h"
#include "gui/dialogs.h"
#include "gui/gbk_qt.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillop::gui {

namespace {

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QPushButton* button(QWidget* parent, const char* text, const char* name) {
    auto* b = new QPushButton(q(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter in one of the
    // text boxes would then press one of them.
    b->setAutoDefault(false);
    return b;
}

// Keys and secrets are ASCII.
QString latin(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// The widgets come first, then the file, then the connections. The closing showEntries() needs the
// table, the check box and the buttons to exist, and sets the first state of the buttons.
CredentialsDialog::CredentialsDialog(app::Application& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("credentialsDialog"));
    setWindowTitle(q("开放平台账号"));
    resize(560, 400);

    auto* intro = new QLabel(q("在淘宝开放平台申请的 App Key 和 App Secret，采集时按顺序轮流使用。"), this);
    intro->setWordWrap(true);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("credentialsNote"));
    note_->setWordWrap(true);
    note_->hide();

    table_ = new QTreeWidget(this);
    table_->setObjectName(QStringLiteral("credentialsTable"));
    table_->setColumnCount(2);
    table_->setHeaderLabels({q("App Key"), q("App Secret")});
    table_->setRootIsDecorated(false);
    table_->header()->setSectionResizeMode(QHeaderView::Stretch);

    keyBox_ = new QLineEdit(this);
    keyBox_->setObjectName(QStringLiteral("keyBox"));
    secretBox_ = new QLineEdit(this);
    secretBox_->setObjectName(QStringLiteral("secretBox"));
    secretBox_->setEchoMode(QLineEdit::Password);
    showSecrets_ = new QCheckBox(q("显示密钥"), this);
    showSecrets_->setObjectName(QStringLiteral("showSecrets"));

    addButton_ = button(this, "添加", "addCredential");
    removeButton_ = button(this, "删除", "removeCredential");
    upButton_ = button(this, "上移", "moveCredentialUp");
    downButton_ = button(this, "下移", "moveCredentialDown");
    testButton_ = button(this, "测试", "testCredential");
    saveButton_ = button(this, "保存", "saveCredentials");
    auto* cancelButton = button(this, "取消", "cancelCredentials");
    testResult_ = new QLabel(this);
    testResult_->setObjectName(QStringLiteral("testResult"));
    testResult_->setWordWrap(true);

    auto* entry = new QGridLayout;
    entry->addWidget(new QLabel(q("App Key："), this), 0, 0);
    entry->addWidget(keyBox_, 0, 1);
    entry->addWidget(new QLabel(q("App Secret："), this), 1, 0);
    entry->addWidget(secretBox_, 1, 1);
    entry->addWidget(showSecrets_, 1, 2);
    entry->addWidget(addButton_, 0, 2);
    auto* listButtons = new QHBoxLayout;
    for (QPushButton* b : {removeButton_, upButton_, downButton_, testButton_}) {
        listButtons->addWidget(b);
    }
    listButtons->addStretch();
    auto* closing = new QHBoxLayout;
    closing->addStretch();
    closing->addWidget(saveButton_);
    closing->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(note_);
    layout->addWidget(table_);
    layout->addLayout(listButtons);
    layout->addWidget(testResult_);
    layout->addLayout(entry);
    layout->addLayout(closing);

    const std::string path = app::credentialFilePath(app_.runDirectory());
    const app::CredentialFile file = app::readCredentialFile(path);
    // Any state other than the three named here leaves the list empty and the note hidden.
    if (file.state == app::CredentialFile::State::Loaded) {
        entries_ = file.entries;
    } else if (file.state == app::CredentialFile::State::Damaged ||
               file.state == app::CredentialFile::State::Unreadable) {
        // Nothing of a damaged file is taken; the save keeps it beside the new one.
        note_->setText(toQt(app::credentialFileProblemMessage(path, file)) + q("\n保存时原文件改名为 ") + toQt(path) +
                       q(".damaged 保留。"));
        note_->show();
    }

    connect(table_, &QTreeWidget::itemSelectionChanged, this, &CredentialsDialog::updateButtons);
    connect(keyBox_, &QLineEdit::textChanged, this, &CredentialsDialog::updateButtons);
    connect(secretBox_, &QLineEdit::textChanged, this, &CredentialsDialog::updateButtons);
    // One check box governs both places a secret appears: the entry box changes its echo mode, and
    // the table has to be rebuilt because its cells hold either the secret or the dots.
    connect(showSecrets_, &QCheckBox::toggled, this, [this](bool on) {
        secretBox_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        showEntries();
    });
    connect(addButton_, &QPushButton::clicked, this, &CredentialsDialog::add);
    connect(removeButton_, &QPushButton::clicked, this, &CredentialsDialog::removeSelected);
    connect(upButton_, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(downButton_, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(testButton_, &QPushButton::clicked, this, &CredentialsDialog::testSelected);
    connect(saveButton_, &QPushButton::clicked, this, &CredentialsDialog::save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    showEntries();
}

// Destroying a std::thread that is still joinable ends the program, and the running test uses this
// object to post its result. The wait can therefore last as long as the call does; a result posted
// meanwhile is discarded by Qt together with the object.
CredentialsDialog::~CredentialsDialog() {
    if (test_.joinable()) {
        test_.join();
    }
}

void CredentialsDialog::showEntries() {
    // Read before clear(), which loses the selection. What is restored is the row number, not the
    // entry: after removing row 1 of three, the former third entry is selected; after removing the
    // last row, nothing is.
    const int selected = selectedRow();
    table_->clear();
    for (const auto& entry : entries_) {
        auto* row = new QTreeWidgetItem(table_);
        row->setText(0, latin(entry.appKey));
        // The dots are always eight, so that the length of the secret does not show either.
        row->setText(1, showSecrets_->isChecked() ? latin(entry.appSecret) : QString(8, QChar(0x25CF)));
    }
    if (selected >= 0 && selected < table_->topLevelItemCount()) {
        table_->setCurrentItem(table_->topLevelItem(selected));
    }
    updateButtons();
}

void CredentialsDialog::updateButtons() {
    const int row = selectedRow();
    // Trimmed just as add() does it, so blanks alone do not enable the button.
    addButton_->setEnabled(!keyBox_->text().trimmed().isEmpty() && !secretBox_->text().trimmed().isEmpty());
    removeButton_->setEnabled(row >= 0);
    upButton_->setEnabled(row > 0);
    // With three entries, row 2 can move up but not down, and row 0 down but not up.
    downButton_->setEnabled(row >= 0 && row + 1 < static_cast<int>(entries_.size()));
    testButton_->setEnabled(row >= 0 && !testing_);
}

// Qt can keep a current item that is no longer selected; that counts as no selection, so the
// result is -1 and the buttons that act on a row are disabled.
int CredentialsDialog::selectedRow() const {
    QTreeWidgetItem* item = table_->currentItem();
    return item != nullptr && item->isSelected() ? table_->indexOfTopLevelItem(item) : -1;
}

void CredentialsDialog::add() {
    const std::string key = fromQt(keyBox_->text().trimmed());
    const std::string secret = fromQt(secretBox_->text().trimmed());
    // The new pair is checked against the list as it stands. On a problem the boxes keep their
    // text, so that the user can correct it.
    if (const std::string problem = app::credentialEntryProblem(entries_, key, secret); !problem.empty()) {
        Dialogs::message(this, q("提示"), toQt(problem));
        return;
    }
    entries_.push_back({key, secret});
    keyBox_->clear();
    secretBox_->clear();
    showEntries();
    // showEntries() has put the old selection back, so the new entry, which is last, is selected
    // afterwards.
    table_->setCurrentItem(table_->topLevelItem(static_cast<int>(entries_.size()) - 1));
}

void CredentialsDialog::removeSelected() {
    const int row = selectedRow();
    if (row < 0) {
        return;
    }
    entries_.erase(entries_.begin() + row);
    showEntries();
}

// step is -1 for up and 1 for down. The order matters because the keys are used in turn from the
// top.
void CredentialsDialog::moveSelected(int step) {
    const int row = selectedRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= static_cast<int>(entries_.size())) {
        return;
    }
    std::swap(entries_[static_cast<std::size_t>(row)], entries_[static_cast<std::size_t>(target)]);
    showEntries();
    // The rebuild selected the old row number, which now holds the neighbour. Selecting target
    // lets the entry be moved on with repeated clicks: from row 2 up to 1, then to 0.
    table_->setCurrentItem(table_->topLevelItem(target));
}

void CredentialsDialog::testSelected() {
    const int row = selectedRow();
    if (row < 0 || testing_) {
        return;
    }
    // A finished thread stays joinable until it is joined, and assigning to a joinable std::thread
    // ends the program. The wait is short: testing_ is false only once the previous test has
    // posted its result.
    if (test_.joinable()) {
        test_.join();
    }
    testing_ = true;
    updateButtons();
    testResult_->setText(q("正在测试 ") + latin(entries_[static_cast<std::size_t>(row)].appKey) + q(" ..."));
    // The call waits up to its time-out, so it runs on a thread of its own with copies of what it needs.
    test_ = std::thread([this, credential = entries_[static_cast<std::size_t>(row)],
                         gateway = app_.shared().hosts.apiGatewayScheme + app_.shared().hosts.apiGatewayHost] {
        const QString text = toQt(app::describeCredentialCheck(app::checkCredential(credential, gateway)));
        // Widgets may be touched only on their own thread, so the text is queued to it and
        // showTestResult() runs there.
        QMetaObject::invokeMethod(
            this, [this, text] { showTestResult(text); }, Qt::QueuedConnection);
    });
}

void CredentialsDialog::showTestResult(const QString& text) {
    // Cleared before updateButtons(), which reads it to enable the test button again.
    testing_ = false;
    testResult_->setText(text);
    updateButtons();
}

void CredentialsDialog::save() {
    std::string failure;
    // On failure the dialog stays open with entries_ unchanged, so the user can try again; only a
    // successful replacement closes it as accepted.
    if (!app::replaceCredentialList(app_, entries_, failure)) {
        Dialogs::message(this, q("提示"), toQt(failure));
        return;
    }
    accept();
}

} // namespace quillop::gui
