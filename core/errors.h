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

// The message of any error, for a person: our own errors carry it whole, others their what().
inline QString message_of(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const VelmoraError*>(&error))
        return own->message();
    return QString::fromLocal8Bit(error.what());
}
