#pragma once

// One window program per run directory and user: a later start hands over to the running one, which shows its
// window, and ends. Two programs on one run directory would both write its options.ini.

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QLocalServer;
class QLockFile;

namespace quillop::gui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `runDirectory` is the GBK path the program runs on.
    explicit SingleInstance(const std::string& runDirectory, QObject* parent = nullptr);

    // False when a program already runs on this run directory; it has then been asked to show its window.
    // True when this program is the first: it answers later starts from now on.
    bool claim();
    // What a later start does here; until it is set, a later start is only answered.
    void onActivate(std::function<void()> activate) { activate_ = std::move(activate); }
    // Stops answering and removes the socket, for a program that ends without unwinding.
    void release();

    // The local socket's name for a run directory and the current user.
    static QString serverName(const std::string& runDirectory);
    // Where that socket and its lock file live: in the user's runtime folder, which every start in the user's
    // session shares whatever its TMPDIR, else in the run directory itself.
    static QString serverPath(const std::string& runDirectory);

private:
    void answer();
    // Serialises the look for a running program and the start of listening; false when it could not be had.
    static bool lock(QLockFile& file);

    QString name_;
    QLocalServer* server_ = nullptr;
    std::function<void()> activate_;
};

} // namespace quillop::gui
