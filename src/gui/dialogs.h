#pragma once

// Thin wrappers over message boxes, modal dialogs, file dialogs and the desktop's "open" action, so that a test
// can answer them instead of a user and no test ever blocks.

#include <QString>
#include <functional>

class QDialog;
class QUrl;
class QWidget;

namespace quillop::gui {

class Dialogs {
public:
    using MessageHandler = std::function<void(const QString& title, const QString& text)>;
    using ExecHandler = std::function<int(QDialog& dialog)>;
    using FileHandler = std::function<QString(const QString& caption, const QString& filter)>;
    using QuestionHandler = std::function<bool(const QString& title, const QString& text)>;
    // False means the desktop has no program for the address.
    using OpenHandler = std::function<bool(const QUrl& address)>;

    static void message(QWidget* parent, const QString& title, const QString& text);
    static int exec(QDialog& dialog);
    // A yes/no question with the buttons 是 and 否, 否 the default unless `yesIsDefault`; true for 是.
    static bool question(QWidget* parent, const QString& title, const QString& text, bool yesIsDefault = false);
    // An empty result means the user cancelled. `title` names the dialog window, `folder` is where it opens.
    static QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                                const QString& title = QString(), const QString& folder = QString());
    static QString openFileName(QWidget* parent, const QString& filter);
    // Hands the address or file to the desktop's program for it; when the desktop has none, says so in a
    // message box naming `shown`.
    static void openAddress(QWidget* parent, const QUrl& address, const QString& shown);

    // Test seams: when set, these answer instead of the user. A question without its own handler goes to the
    // exec handler, which answers 是 with QDialog::Accepted.
    static void setMessageHandler(MessageHandler handler);
    static void setExecHandler(ExecHandler handler);
    static void setFileHandler(FileHandler handler);
    static void setQuestionHandler(QuestionHandler handler);
    static void setOpenHandler(OpenHandler handler);
};

} // namespace quillop::gui
