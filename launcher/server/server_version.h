#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QProcess;

// "v2 (bfb9e15, 2025-02-01)" from what `git log -1 --format=%H%x09%cs%x09%D` prints: the tag
// on the commit when there is one, the short commit and its date; "unknown" for anything else.
QString server_version_text(const QString& git_line);

// The installer's dry-run lines as the user reads them: without the time stamp and symbol in
// front of each.
QString update_report_text(const QString& installer_output);

// The installed server's version, as its source tree tells it, and the installer's answer to
// "what would an update change". Both are asked of outside programs (Git, the installer)
// without holding up the window; the answers come as signals. It never updates anything.
class ServerVersion : public QObject {
    Q_OBJECT
public:
    // `installer_program`: the installer to ask; empty when none was found.
    explicit ServerVersion(QString installer_program, QObject* parent = nullptr);
    ~ServerVersion() override;

    // The installer beside the launcher's own program, else the one on the search path; empty
    // when there is none.
    static QString find_installer_program();

    void read(const QString& installation_folder);
    // Runs "velmora-installer --update --dry-run" for the folder; one check at a time.
    void check_for_updates(const QString& installation_folder);
    bool checking() const { return check_ != nullptr; }

signals:
    void known(const QString& version);
    void update_report(const QString& report);
    void update_check_failed(const QString& error);

private:
    QString installer_program_;
    QPointer<QProcess> read_;
    QPointer<QProcess> check_;
};
