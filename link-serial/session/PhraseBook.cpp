/*
 * Reads a tab-separated phrase book into a hash from the English text to the chosen language's
 * text. Qt translation lookups are then answered from that hash by the source text alone.
 */
#include "PhraseBook.h"

#include <QFile>
#include <QTextStream>

namespace tethra::serial {

bool PhraseTranslator::load(const QString& path, Language language) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Field 0 is English, 1 Simplified and 2 Traditional Chinese. Any other language uses column 0
    // and maps each phrase to itself.
    const int column = language == Language::SimplifiedChinese ? 1 : language == Language::TraditionalChinese ? 2 : 0;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList fields = line.split('\t');
        if (fields.size() < 3)
            continue;
        // A phrase whose Chinese field is empty is left out of the hash, so it shows in English.
        if (column > 0 && !fields[column].isEmpty())
            phrases_.insert(fields[0], fields[column]);
        else if (column == 0)
            phrases_.insert(fields[0], fields[0]);
    }
    return true;
}

QString PhraseTranslator::translate(const char*, const char* sourceText, const char*, int) const {
    // An empty string means no translation, so Qt keeps the source text.
    return phrases_.value(QString::fromUtf8(sourceText));
}

}  // namespace tethra::serial
