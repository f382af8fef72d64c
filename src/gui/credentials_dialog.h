#pragma once

// 开放平台账号: the seller's own app keys and secrets, in the order they are tried. Lists, adds, removes and
// orders them, tests one against the gateway, and saves them as the credentials list.

#include "app/application.h"

#include <QDialog>
#include <thread>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace quillop::gui {

class CredentialsDialog : public QDialog {
    Q_OBJECT
public:
    CredentialsDialog(app::Application& app, QWidget* parent = nullptr);
    // Waits for a test still under way (at most its time-out).
    ~CredentialsDialog() override;

    const shell::CredentialList& entries() const { return entries_; }

private:
    void showEntries();
    void updateButtons();
    int selectedRow() const;
    void add();
    void removeSelected();
    void moveSelected(int step);
    void testSelected();
    void showTestResult(const QString& text);
    void save();

    app::Application& app_;
    shell::CredentialList entries_;
    bool testing_ = false;
    std::thread test_;

    QTreeWidget* table_ = nullptr;
    QLineEdit* keyBox_ = nullptr;
    QLineEdit* secretBox_ = nullptr;
    QCheckBox* showSecrets_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* upButton_ = nullptr;
    QPushButton* downButton_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* testResult_ = nullptr;
};

} // namespace quillop::gui
