#include "gui/single_instance.h"

#include "services/file_io.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <cstdio>
#include <unistd.h>

namespace quillop::gui {

namespace {
constexpr int kConnectMs = 2000;
constexpr int kLockAttempts = 3;
// What a local socket's address holds, its final NUL included.
constexpr int kSocketPathLimit = 108;
constexpr int kAnswerMs = 10000;
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShownAnswer = QByteArrayLiteral("shown\n");
} // namespace

SingleInstance::SingleInstance(const std::string& runDirectory, QObject* parent)
    : QObject(parent), name_(serverPath(runDirectory)) {}

QString SingleInstance::serverName(const std::string& runDirectory) {
    const QString native = QString::fromStdString(services::nativePath(runDirectory));
    const QString canonical = QFileInfo(native).canonicalFilePath();
    const QByteArray key = (canonical.isEmpty() ? native : canonical).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("quillop-%1-%2").arg(QString::number(::getuid()), QString::fromLatin1(digest));
}

QString SingleInstance::serverPath(const std::string& runDirectory) {
    QString folder;
    // Without XDG_RUNTIME_DIR Qt makes up a runtime folder under the temporary one, which TMPDIR moves.
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QString::fromStdString(services::nativePath(runDirectory));
    }
    const QString path = QDir(folder).filePath(serverName(runDirectory));
    // Too long for a socket's address: a bare name, which Qt puts in the temporary folder.
    if (path.toLocal8Bit().size() + 1 > kSocketPathLimit) {
        return serverName(runDirectory);
    }
    return path;
}

bool SingleInstance::lock(QLockFile& file) {
    for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
        if (file.tryLock(kConnectMs * 2)) {
            return true;
        }
        // Held: by a start that is slow to hand over, or left by one that crashed. Anything else (a folder
        // that cannot be written) no retry helps.
        if (file.error() != QLockFile::LockFailedError) {
            return false;
        }
        file.removeStaleLockFile();
    }
    return false;
}

bool SingleInstance::claim() {
    // Two starts at the same moment must not both find nobody and both listen.
    QLockFile lockFile(name_ + QStringLiteral(".lock"));
    if (!lock(lockFile)) {
        std::fprintf(stderr, "quillop: cannot lock %s; going on without it\n",
                     QFile::encodeName(lockFile.fileName()).constData());
    }

    QLocalSocket running;
    running.connectToServer(name_);
    if (running.waitForConnected(kConnectMs)) {
        running.write(kShowRequest);
        running.waitForBytesWritten(kConnectMs);
        QByteArray answer;
        while (!answer.contains('\n') && running.waitForReadyRead(kAnswerMs)) {
            answer += running.readAll();
        }
        if (answer == kShownAnswer) {
            std::fprintf(stderr,
                         "quillop: already running on this run directory; its window was brought to the front\n");
        } else {
            std::fprintf(stderr, "quillop: already running on this run directory\n");
        }
        return false;
    }

    // A socket left behind by a program that crashed would keep the name taken.
    QLocalServer::removeServer(name_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
    if (!server_->listen(name_)) {
        std::fprintf(stderr, "quillop: cannot watch for a second start: %s\n",
                     server_->errorString().toLocal8Bit().constData());
    }
    return true;
}

void SingleInstance::release() {
    if (server_ != nullptr) {
        server_->close();
    }
}

void SingleInstance::answer() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                return;
            }
            socket->readAll();
            if (activate_) {
                activate_();
            }
            socket->write(kShownAnswer);
            socket->disconnectFromServer();
        });
    }
}

} // namespace quillop::gui
