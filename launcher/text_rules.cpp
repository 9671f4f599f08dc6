/*
 * Counts and cuts text by code point, and prepares keys for display on one line. The counting and
 * cutting functions step over a high and low surrogate pair as one character, and key_log_prefix()
 * builds on them to decide how much of a key to reveal. No function changes its argument or keeps
 * state.
 */
#include "launcher/text_rules.h"

#include <QStringView>

#include <algorithm>

// An "a" followed by an emoji is 3 units but 2 characters. A surrogate without its partner counts
// as one.
qsizetype character_count(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString first_characters(const QString& text, qsizetype count)
{
    // Ends as an index in units, not characters. A count past the end returns the whole text, and
    // zero or less returns nothing.
    qsizetype i = 0;
    for (qsizetype taken = 0; taken < count && i < text.size(); ++taken) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++i;
    }
    return text.left(i);
}

QString last_characters(const QString& text, qsizetype count)
{
    qsizetype i = text.size();
    for (qsizetype taken = 0; taken < count && i > 0; ++taken) {
        --i;
        if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())
            --i;
    }
    return text.mid(i);
}

QString key_log_prefix(const QString& key)
{
    const qsizetype length = character_count(key);
    if (length >= 24)
        return first_characters(key, 8);
    // A length of 12 shows min(3, 10) = 3 and a length of 3 shows none. For a length of 1 the
    // minimum is -1, which the outer max lifts to 0.
    const qsizetype shown = std::max<qsizetype>(0, std::min(length / 4, length - 2));
    return first_characters(key, shown);
}

// Each unit is replaced by exactly one unit, so the length does not change: a line feed, 0x0A,
// becomes U+240A. Surrogates pass through untouched.
QString one_line(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            out += QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            out += QChar(char16_t(0x2421));
        else if (u == 0x2028 || u == 0x2029 || (u >= 0x80 && u < 0xA0))
            out += QChar(char16_t(0x2424));  // other line and control marks: "␤"
        else
            out += c;
    }
    return out;
}
