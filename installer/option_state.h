#pragma once

#include "core/observable_text.h"

#include <QObject>

// A yes/no option that tells its observers about every write.
class OptionFlag : public QObject {
    Q_OBJECT
public:
    explicit OptionFlag(bool initial = false, QObject* parent = nullptr)
        : QObject(parent), value_(initial) {}

    bool get() const { return value_; }
    void set(bool value)
    {
        value_ = value;
        emit written(value_);
    }

signals:
    void written(bool value);

private:
    bool value_;
};

// The options the user edits in the window and the installation reads. Each is bound to its
// widget both ways; nothing is kept between runs. UI thread only.
struct OptionState {
    ObservableText install_path;
    ObservableText vst_path;
    OptionFlag install_python;
    OptionFlag install_cmake;
    OptionFlag install_git;
    OptionFlag install_buildtools;
    OptionFlag install_cuda;
    OptionFlag run_benchmark{true};
    OptionFlag auto_copy_vst{true};
    OptionFlag start_after_install;
    OptionFlag skip_vst_build;
};
