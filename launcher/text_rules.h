#pragma once

#include <QString>

// Lengths and cuts in characters (Unicode code points), not UTF-16 units: a cut never splits
// an emoji or any other character outside the Basic Multilingual Plane.
qsizetype character_count(const QString& text);
QString first_characters(const QString& text, qsizetype count);
QString last_characters(const QString& text, qsizetype count);

// The start of a key as a log line may show it: the first 8 characters of a key of 24 or
// more; of a shorter key at most a quarter, and always at least 2 characters hidden.
QString key_log_prefix(const QString& key);

// One line for the key list: line breaks and other control characters become their visible
// Control Pictures (U+2400…), so the preview and status after a name stay in view.
QString one_line(const QString& text);
