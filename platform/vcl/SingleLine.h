// What a single-line edit lets into its text. A line break ends what comes
// in (the rest of a pasted text stays behind), and control characters, NUL
// among them, are left out, so the text is always one line of printable
// characters, whichever way it arrived. The bidirectional embeddings,
// overrides and isolates are left out with them: they would make the text
// read as something other than what it holds.
//
// It does not limit the length (QLineEdit's maximum of 32,767 characters
// does) and does not look at what the text means.
#pragma once

#include <QString>
#include <QValidator>

namespace vcl {

// `text` as a single-line edit takes it in: up to its first line break
// (CR, LF, and the other mandatory breaks of UAX #14: VT, FF, NEL, U+2028,
// U+2029), without the control characters (Unicode category Cc) and the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069.
QString SingleLine(const QString& text);

// Set on a QLineEdit, it applies SingleLine to what each change brought in:
// typing, pasting (keys, menu, middle button), dropping, an input method's
// commit, and setText. QLineEdit hands every new text to its validator
// before anyone sees it, with the cursor after what was inserted; the
// validator tells the inserted part from what was there before, cleans it
// and returns the text to use. A change that brings nothing to clean
// passes untouched.
class SingleLineValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;

private:
    // The text as the edit last took it, always single-line.
    mutable QString accepted_;
};

}  // namespace vcl
