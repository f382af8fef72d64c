#include "gui/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace quillop::gui {

namespace {
Dialogs::MessageHandler messageHandler;
Dialogs::ExecHandler execHandler;
Dialogs::FileHandler fileHandler;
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

QString Dialogs::saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix) {
    if (fileHandler) {
        return fileHandler(QStringLiteral("save"), filter);
    }
    QFileDialog dialog(parent);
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

void Dialogs::setMessageHandler(MessageHandler handler) {
    messageHandler = std::move(handler);
}

void Dialogs::setExecHandler(ExecHandler handler) {
    execHandler = std::move(handler);
}

void Dialogs::setFileHandler(FileHandler handler) {
    fileHandler = std::move(handler);
}

} // namespace quillop::gui
