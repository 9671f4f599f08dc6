#pragma once

#include <QString>

#include <optional>

// What the key dialogs accept in their credit and expiration fields.

// The credits a field holds: a decimal whole number, optionally signed, blanks around it
// ignored; zero and negative numbers pass. An empty (or all-blank) field counts as
// `when_empty`. Anything else, a number beyond 64 bits included, gives nullopt.
std::optional<qint64> parse_credits(const QString& text, qint64 when_empty);

// Empty total-credits fields count as 50, empty credits-used fields as 0.
constexpr qint64 default_total_credits = 50;
constexpr qint64 default_credits_used = 0;

// "➕ Add 50": the field's number (empty counting as 0) plus 50, or nullopt when the field
// holds no whole number or the sum would not fit.
std::optional<qint64> credits_plus_fifty(const QString& text);

// True when `text`, blanks around it ignored, is an ISO 8601 calendar date that exists,
// optionally followed by a time of day. See key_input_rules.cpp for the forms.
bool is_iso_date(const QString& text);

// The expiration field of the generate, add and edit dialogs: nullopt when it is empty or a
// date is_iso_date accepts, otherwise the message the dialogs show.
std::optional<QString> expiration_problem(const QString& text);
