#pragma once

#include <QString>

#include <stdexcept>

// What services throw: a message meant for a person, shown or logged as it stands.
class VelmoraError : public std::runtime_error {
public:
    explicit VelmoraError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};
