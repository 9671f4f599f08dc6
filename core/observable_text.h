#pragma once

#include <QObject>
#include <QString>

// A text value that tells its observers about every write, also one that keeps the value.
class ObservableText : public QObject {
    Q_OBJECT
public:
    explicit ObservableText(const QString& initial = {}, QObject* parent = nullptr)
        : QObject(parent), value_(initial) {}

    const QString& get() const { return value_; }
    void set(const QString& value)
    {
        value_ = value;
        emit written(value_);
    }

signals:
    void written(const QString& value);

private:
    QString value_;
};
