#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct RemovalResult {
    QStringList failures;  // "{path}: {reason}"
    QStringList kept;      // the launcher's settings, found inside and left in place
    // What was found replaced (by a link or another folder) while it was being removed: the
    // removal stopped there, and nothing more may be removed.
    QString changed;
    // Files left in place because the removal's filter refused them.
    qsizetype left = 0;
};

// A folder held open by the system without following a link, and removal of what lies in it
// by names relative to the held folder. Each folder on the way down is opened the same way,
// so a folder that is swapped for a link while the removal runs leads nowhere: the removal
// works on the folders it opened, never on wherever a path string leads by then.
class HeldFolder {
public:
    // Opens `path` as a folder. A link at its end is refused unless `follow_link` (a VST3
    // folder or a desktop that the system itself made a link). Empty when it is no folder.
    static std::unique_ptr<HeldFolder> open(const QString& path, bool follow_link = false);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    const QString& path() const { return path_; }

    // Whether the path still names the folder held (not a link, not another folder put in its
    // place).
    bool still_in_place() const;

    // Which files inside a folder being removed go: given the file's path inside that folder
    // ("/" separated); empty for all.
    using FileFilter = std::function<bool(const QString& inside)>;

    // Removes the file, link or folder (with everything in it that `removable` allows) at
    // `relative` ("/" separated). A file named config.db stays, with the folders that hold it,
    // and so does a file `removable` refuses, silently. What cannot be removed is passed over
    // and reported; the rest still goes.
    RemovalResult remove(const QString& relative, const FileFilter& removable = {}) const;

    // Writes `bytes` to the file `name` directly in the held folder, aside first and then moved
    // over the old one, so it is never half written and never lands in a folder that took this
    // one's place. Throws VelmoraError with the system's reason.
    void write_file(const QString& name, const QByteArray& bytes) const;

    // Removes the folder at `relative` when it is empty and no link lies on the way to it.
    // Returns whether nothing stands there any more.
    bool remove_if_empty(const QString& relative) const;

    struct Handle;

private:
    HeldFolder(QString path, std::unique_ptr<Handle> handle);
    QString path_;
    std::unique_ptr<Handle> handle_;
};
