/*
 * Walks a .env text statement by statement and stops at the first one that does not fit. The
 * Reader holds one position: a successful read moves it past the match and a failed one leaves it,
 * so the order of the reads is itself the grammar. Keys and values are passed over, not returned;
 * the caller learns only a line number or that everything fitted.
 */
#include "installer/steps/dotenv_reader.h"

#include <QRegularExpression>

namespace {

// python-dotenv's own grammar (its parser's regular expressions), read the way it reads them:
// each from the current place on, a statement that does not fit being one error.
QRegularExpression rule(const char* pattern)
{
    // With Unicode properties on, \s also takes blanks beyond ASCII, as Python's own text patterns
    // do.
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::UseUnicodePropertiesOption);
}

struct Reader {
    const QString& text;
    qsizetype position = 0;

    bool has_next() const { return position < text.size(); }
    // The null QChar at the end equals no quote, '#' or '=', so callers can compare without
    // checking for the end.
    QChar peek() const { return has_next() ? text.at(position) : QChar(); }
    // Reads what `pattern` matches here; false when it does not.
    bool read(const QRegularExpression& pattern)
    {
        // Anchored, the pattern must match right here; otherwise it would search ahead and pass
        // over text that does not fit.
        const QRegularExpressionMatch m =
            pattern.match(text, position, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch())
            return false;
        position = m.capturedEnd();
        return true;
    }
};

}  // namespace

std::optional<int> dotenv_unparsable_line(const QString& text)
{
    static const QRegularExpression multiline_whitespace = rule(R"re(\s*)re");
    static const QRegularExpression whitespace = rule(R"re([^\S\r\n]*)re");
    static const QRegularExpression export_word = rule(R"re((?:export[^\S\r\n]+)?)re");
    static const QRegularExpression single_quoted_key = rule(R"re('([^']+)')re");
    static const QRegularExpression unquoted_key = rule(R"re(([^=\#\s]+))re");
    static const QRegularExpression equal_sign = rule(R"re((=[^\S\r\n]*))re");
    static const QRegularExpression single_quoted_value = rule(R"re('((?:\\'|[^'])*)')re");
    static const QRegularExpression double_quoted_value = rule(R"re("((?:\\"|[^"])*)")re");
    static const QRegularExpression unquoted_value = rule(R"re(([^\r\n]*))re");
    static const QRegularExpression comment = rule(R"re((?:[^\S\r\n]*#[^\r\n]*)?)re");
    static const QRegularExpression end_of_line = rule(R"re([^\S\r\n]*(?:\r\n|\n|\r|$))re");
    // On "\r\n" this takes only the \r; the whitespace read of the next round passes the \n.
    static const QRegularExpression rest_of_line = rule(R"re([^\r\n]*(?:\r|\n|\r\n)?)re");

    Reader reader{text};
    while (reader.has_next()) {
        reader.read(multiline_whitespace);
        if (!reader.has_next())
            break;
        // Taken after the blank lines, so that they count towards the line number: in
        // "A=1\n\nB='x" the open quote fails with start at 5, two line breaks lie before it, and
        // the answer is 3.
        const qsizetype start = reader.position;
        if (reader.peek() == u'#') {
            reader.read(rest_of_line);
            continue;
        }
        reader.read(export_word);
        bool fits = reader.peek() == u'\'' ? reader.read(single_quoted_key) : reader.read(unquoted_key);
        if (fits) {
            // A key with no "=" after it is a whole statement too.
            reader.read(whitespace);
            if (reader.peek() == u'=') {
                reader.read(equal_sign);
                const QChar c = reader.peek();
                if (c == u'\'')
                    fits = reader.read(single_quoted_value);
                else if (c == u'"')
                    fits = reader.read(double_quoted_value);
                else
                    reader.read(unquoted_value);
            }
        }
        // After a closing quote only blanks and a comment may follow, so `A="x" y` fails here.
        fits = fits && reader.read(comment) && reader.read(end_of_line);
        if (!fits)
            return int(text.left(start).count(u'\n')) + 1;
    }
    return std::nullopt;
}
