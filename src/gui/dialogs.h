#pragma once

// Thin wrappers over message boxes, modal dialogs and file dialogs, so that a test can answer them instead of
// a user and no test ever blocks.

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace quillop::gui {

class Dialogs {
public:
    using MessageHandler = std::function<void(const QString& title, const QString& text)>;
    using ExecHandler = std::function<int(QDialog& dialog)>;
    using FileHandler = std::function<QString(const QString& caption, const QString& filter)>;

    static void message(QWidget* parent, const QString& title, const QString& text);
    static int exec(QDialog& dialog);
    // An empty result means the user cancelled.
    static QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix);
    static QString openFileName(QWidget* parent, const QString& filter);

    // Test seams: when set, these answer instead of the user.
    static void setMessageHandler(MessageHandler handler);
    static void setExecHandler(ExecHandler handler);
    static void setFileHandler(FileHandler handler);
};

} // namespace quillop::gui
