#pragma once

// The 配置 page: its controls are the copy options. Workers read them through the UI port, so every change
// on the page goes straight into the model.

#include "app/application.h"

#include <QWidget>
#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quillop::gui {

class QtUiThread;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(app::Application& app, QtUiThread& ui, QWidget* parent = nullptr);

    // Model to controls, after the settings load.
    void showOptions();
    // The "保存配置" button.
    void save();
    // The browse operation with the chosen path (GBK).
    void applyBrowsedPath(const std::string& gbkPath);
    // The "开放平台账号" button: the seller's own credentials, only while no run is going.
    void editCredentials();

private:
    void bindControls();

    app::Application& app_;
    QtUiThread& ui_;
    QCheckBox* downloadDesc_ = nullptr;
    QCheckBox* taobaoOnly_ = nullptr;
    QComboBox* failurePolicy_ = nullptr;
    QCheckBox* adjustPrice_ = nullptr;
    QLineEdit* pricePercent_ = nullptr;
    QLineEdit* priceDecimals_ = nullptr;
    QCheckBox* uniformStock_ = nullptr;
    QLineEdit* stockValue_ = nullptr;
    std::array<QLineEdit*, 3> replaceFrom_{};
    std::array<QLineEdit*, 3> replaceTo_{};
    QRadioButton* layout4_ = nullptr;
    QRadioButton* layout5_ = nullptr;
    QPushButton* credentialsButton_ = nullptr;
    bool showing_ = false;
};

} // namespace quillop::gui
