#include "gui/dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <memory>

namespace quillop::gui {

namespace {
constexpr qint64 kOpenerVerdictMs = 15000;

Dialogs::MessageHandler messageHandler;
Dialogs::ExecHandler execHandler;
Dialogs::FileHandler fileHandler;
Dialogs::QuestionHandler questionHandler;
Dialogs::OpenHandler openHandler;
} // namespace

void Dialogs::message(QWidget* parent, const QString& title, const QString& text) {
    if (messageHandler) {
        messageHandler(title, text);
        return;
    }
    QMessageBox::information(parent, title, text);
}

int Dialogs::exec(QDialog& dialog) {
    if (execHandler) {
        return execHandler(dialog);
    }
    return dialog.exec();
}

bool Dialogs::question(QWidget* parent, const QString& title, const QString& text, bool yesIsDefault) {
    if (questionHandler) {
        return questionHandler(title, text);
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("questionBox"));
    QPushButton* yes = box.addButton(QString::fromUtf8("是"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8("否"), QMessageBox::NoRole);
    box.setDefaultButton(yesIsDefault ? yes : no);
    box.setEscapeButton(no);
    if (execHandler) {
        return execHandler(box) == QDialog::Accepted;
    }
    box.exec();
    return box.clickedButton() == yes;
}

QString Dialogs::saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                              const QString& title, const QString& folder) {
    if (fileHandler) {
        return fileHandler(QStringLiteral("save"), filter);
    }
    QFileDialog dialog(parent, title, folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().first();
}

QString Dialogs::openFileName(QWidget* parent, const QString& filter) {
    if (fileHandler) {
        return fileHandler(QStringLiteral("open"), filter);
    }
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

void Dialogs::openAddress(QWidget* parent, const QUrl& address, const QString& shown) {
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
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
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
    QObject::connect(process, &QProcess::errorOccurred, process, [process, noProgram](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            noProgram();
            process->deleteLater();
        }
    });
    process->start(opener, {address.isLocalFile() ? address.toLocalFile() : address.toString(QUrl::FullyEncoded)});
}

void Dialogs::setMessageHandler(MessageHandler handler) {
    messageHandler = std::move(handler);
}

void Dialogs::setExecHandler(ExecHandler handler) {
    execHandler = std::move(handler);
}

void Dialogs::setFileHandler(FileHandler handler) {
    fileHandler = std::move(handler);
}

void Dialogs::setQuestionHandler(QuestionHandler handler) {
    questionHandler = std::move(handler);
}

void Dialogs::setOpenHandler(OpenHandler handler) {
    openHandler = std::move(handler);
}

} // namespace quillop::gui
