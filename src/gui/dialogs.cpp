/*
 * Shows messages, questions, file dialogs and the desktop's opener through static functions, and
 * lets a handler set beforehand answer in place of the user. The handlers are shared by the whole
 * process and have no lock; each stays until its setter replaces it, and an empty function brings
 * the real dialog back. Calls funnel into one another: failure ends in message, message in exec,
 * and saveFileName in chooseFile, so one handler covers several entry points. The dialogs block
 * until answered, while openAddress may return first and report a missing program later from the
 * event loop.
 */
#include "gui/dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <memory>

namespace quillop::gui {

namespace {
// In milliseconds. An opener that fails after 200 ms brings up the "no program" message; the same
// exit code after 20000 ms is ignored.
constexpr qint64 kOpenerVerdictMs = 15000;

Dialogs::MessageHandler messageHandler;
Dialogs::ExecHandler execHandler;
Dialogs::FileRequestHandler fileHandler;
Dialogs::QuestionHandler questionHandler;
Dialogs::OpenHandler openHandler;
} // namespace

// Only the folder has to exist, not the file: "/a/b/list.txt" gives "/a/b" even after list.txt was
// deleted. A relative path is turned down because it would be resolved against the process's
// current folder. The fallback is returned unchecked.
QString startFolderFor(const QString& path, const QString& fallback) {
    const QFileInfo file(path);
    if (path.isEmpty() || file.isRelative()) {
        return fallback;
    }
    const QString folder = file.absolutePath();
    return QFileInfo(folder).isDir() ? folder : fallback;
}

// Only web addresses (http, https) are handed to the desktop: an item address comes from outside, and another
// scheme could open a local file or start a program.
bool isWebAddress(const QString& address) {
    // Strict parsing makes a malformed address invalid, where Qt's default mode would try to
    // repair it.
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host test turns down text such as "http:item.htm", which has the right scheme but names
    // no server.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

void Dialogs::message(QWidget* parent, const QString& title, const QString& text) {
    if (messageHandler) {
        messageHandler(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    // Goes through exec() of this class, not box.exec(), so that an exec handler gets the box. The
    // result is dropped because OK is the only button.
    exec(box);
}

void Dialogs::failure(QWidget* parent, const QString& what, const QString& path, const QString& reason) {
    message(parent, QString::fromUtf8("提示"), what + path + QLatin1Char('\n') + reason);
}

int Dialogs::exec(QDialog& dialog) {
    if (execHandler) {
        return execHandler(dialog);
    }
    return dialog.exec();
}

// The question handler is asked before a box is built and does not learn which button is the
// default.
bool Dialogs::question(QWidget* parent, const QString& title, const QString& text, bool yesIsDefault) {
    if (questionHandler) {
        return questionHandler(title, text);
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("questionBox"));
    QPushButton* yes = box.addButton(QString::fromUtf8("是"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8("否"), QMessageBox::NoRole);
    box.setDefaultButton(yesIsDefault ? yes : no);
    // Esc and closing the box count as 否, even when yesIsDefault makes Enter choose 是.
    box.setEscapeButton(no);
    if (execHandler) {
        return execHandler(box) == QDialog::Accepted;
    }
    box.exec();
    // With buttons added by hand the return value of box.exec() does not tell accepted from
    // rejected, so the clicked button is compared instead.
    return box.clickedButton() == yes;
}

bool Dialogs::offer(QWidget* parent, const QString& title, const QString& text, const QString& detail,
                    const QString& accept, const QString& reject) {
    // The box is built before any handler is called, so that an exec handler can find the buttons
    // and the detail text in it by object name.
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("offerBox"));
    box.setInformativeText(detail);
    QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("offerAccept"));
    QPushButton* no = box.addButton(reject, QMessageBox::RejectRole);
    no->setObjectName(QStringLiteral("offerReject"));
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    // There is no return here, unlike in message(): this handler only listens, and the answer
    // still comes from the exec handler or the user.
    if (messageHandler) {
        messageHandler(title, text);
    }
    if (execHandler) {
        return execHandler(box) == QDialog::Accepted;
    }
    box.exec();
    return box.clickedButton() == yes;
}

QString Dialogs::chooseFile(QWidget* parent, const FileRequest& request) {
    if (fileHandler) {
        return fileHandler(request);
    }
    QFileDialog dialog(parent, request.title, request.folder);
    dialog.setNameFilter(request.filter);
    // A name typed without a suffix gets this one: "list" becomes "list.txt" for "txt".
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (request.kind == FileRequest::Kind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Qt's option is the negative one, so the flag is inverted: askOverwrite true leaves the
        // option off and Qt asks.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.askOverwrite);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().first();
}

QString Dialogs::saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                              const QString& title, const QString& folder) {
    // askOverwrite is left out and so keeps its default, true.
    return chooseFile(parent, {FileRequest::Kind::Save, title, filter, defaultSuffix, folder});
}

void Dialogs::openAddress(QWidget* parent, const QUrl& address, const QString& shown) {
    // The opener can end long after this call, when the parent may be gone. The guarded pointer is
    // then null and the message appears without a parent; `shown` is copied for the same reason.
    QPointer<QWidget> owner(parent);
    auto noProgram = [owner, shown] {
        message(owner, QString::fromUtf8("提示"), QString::fromUtf8("没有找到可以打开它的程序\n") + shown);
    };
    if (openHandler) {
        if (!openHandler(address)) {
            noProgram();
        }
        return;
    }
    // The desktop's opener tells by its exit code when it found no program; Qt's own "open" only tells whether
    // the opener could be started.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(address)) {
            noProgram();
        }
        return;
    }
    // Owned by the application, not by the parent widget: destroying a QProcess kills its running
    // program, so closing the window would otherwise end the opener. The two slots below free it.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Shared with the slot, which runs after this function has returned.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(process, &QProcess::finished, process,
                     [process, started, noProgram](int code, QProcess::ExitStatus status) {
                         // The opener may wait for the program it started; only a quick failure means none was found.
                         if ((status != QProcess::NormalExit || code != 0) && started->elapsed() < kOpenerVerdictMs) {
                             noProgram();
                         }
                         process->deleteLater();
                     });
    // A process that never started emits no finished signal, so that case is reported and freed
    // here. Other errors are left alone: a crash also emits finished, and handling it twice would
    // show two messages.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, noProgram](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            noProgram();
            process->deleteLater();
        }
    });
    // Started only after both connections are made, so no signal is missed. A local file goes as a
    // plain path, anything else as a percent-encoded address; the argument list bypasses any
    // shell, so no quoting is needed.
    process->start(opener, {address.isLocalFile() ? address.toLocalFile() : address.toString(QUrl::FullyEncoded)});
}

void Dialogs::setMessageHandler(MessageHandler handler) {
    messageHandler = std::move(handler);
}

void Dialogs::setExecHandler(ExecHandler handler) {
    execHandler = std::move(handler);
}

void Dialogs::setFileRequestHandler(FileRequestHandler handler) {
    fileHandler = std::move(handler);
}

void Dialogs::setFileHandler(FileHandler handler) {
    // An empty handler has to clear the seam. Wrapped in the lambda below it would make
    // fileHandler look set, and the next file request would throw std::bad_function_call.
    if (!handler) {
        fileHandler = {};
        return;
    }
    fileHandler = [handler = std::move(handler)](const FileRequest& request) {
        return handler(request.kind == FileRequest::Kind::Save ? QStringLiteral("save") : QStringLiteral("open"),
                       request.filter);
    };
}

void Dialogs::setQuestionHandler(QuestionHandler handler) {
    questionHandler = std::move(handler);
}

void Dialogs::setOpenHandler(OpenHandler handler) {
    openHandler = std::move(handler);
}

} // namespace quillop::gui
