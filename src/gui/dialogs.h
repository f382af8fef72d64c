#pragma once

// Thin wrappers over message boxes, modal dialogs, file dialogs and the desktop's "open" action, so that a test
// can answer them instead of a user and no test ever blocks.

#include <QString>
#include <functional>

class QDialog;
class QUrl;
class QWidget;

namespace quillop::gui {

// A file dialog as the window asks for it; the test seam sees the whole request.
struct FileRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    QString title;
    QString filter;
    QString defaultSuffix;
    // Where the dialog opens.
    QString folder;
    // Save only: whether choosing an existing file asks before it is replaced.
    bool askOverwrite = true;
};

// Where a file dialog about `path` (a file used before, or typed) opens: the file's folder when that exists,
// else `fallback`.
QString startFolderFor(const QString& path, const QString& fallback);

// Only plain web addresses are handed to the desktop: an item address comes from outside, and another scheme
// could open a local file or start a program.
bool isWebAddress(const QString& address);

class Dialogs {
public:
    using MessageHandler = std::function<void(const QString& title, const QString& text)>;
    using ExecHandler = std::function<int(QDialog& dialog)>;
    using FileRequestHandler = std::function<QString(const FileRequest& request)>;
    // The older seam: `caption` is "open" or "save".
    using FileHandler = std::function<QString(const QString& caption, const QString& filter)>;
    using QuestionHandler = std::function<bool(const QString& title, const QString& text)>;
    // False means the desktop has no program for the address.
    using OpenHandler = std::function<bool(const QUrl& address)>;

    static void message(QWidget* parent, const QString& title, const QString& text);
    // A "提示" saying what failed (`what` ends in "："), on which file, and why.
    static void failure(QWidget* parent, const QString& what, const QString& path, const QString& reason);
    static int exec(QDialog& dialog);
    // A yes/no question with the buttons 是 and 否, 否 the default unless `yesIsDefault`; true for 是.
    static bool question(QWidget* parent, const QString& title, const QString& text, bool yesIsDefault = false);
    // A message with two ways on, `accept` and `reject` (the default, and what closing the box means), and
    // `detail` under the text; true for `accept`. The message handler hears the title and the text as for any
    // message; the exec handler answers `accept` with QDialog::Accepted.
    static bool offer(QWidget* parent, const QString& title, const QString& text, const QString& detail,
                      const QString& accept, const QString& reject);
    // An empty result means the user cancelled. An open request only takes a file that exists.
    static QString chooseFile(QWidget* parent, const FileRequest& request);
    // `title` names the dialog window, `folder` is where it opens.
    static QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                                const QString& title = QString(), const QString& folder = QString());
    // Hands the address or file to the desktop's program for it; when the desktop has none, says so in a
    // message box naming `shown`.
    static void openAddress(QWidget* parent, const QUrl& address, const QString& shown);

    // Test seams: when set, these answer instead of the user. A question or a message without its own handler
    // goes to the exec handler as its box (a question's 是 is QDialog::Accepted). Either file handler replaces
    // the other.
    static void setMessageHandler(MessageHandler handler);
    static void setExecHandler(ExecHandler handler);
    static void setFileRequestHandler(FileRequestHandler handler);
    static void setFileHandler(FileHandler handler);
    static void setQuestionHandler(QuestionHandler handler);
    static void setOpenHandler(OpenHandler handler);
};

} // namespace quillop::gui
