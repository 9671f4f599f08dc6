#pragma once

#include <QObject>

// A yes/no value that tells its observers about every write, also one that keeps the value.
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
