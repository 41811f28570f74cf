// The texts of the Chinese builds: a phrase book of the English texts with
// their Simplified and Traditional Chinese forms (one line per phrase,
// fields separated by tabs).  Installed as a translator, it answers by the
// English text whatever the translation context.
#pragma once

#include "Language.h"

#include <QHash>
#include <QString>
#include <QTranslator>

namespace tethra::serial {

class PhraseTranslator : public QTranslator {
public:
    // Loads the column of the language from the file (a resource path
    // works too).  False when the file cannot be read.
    bool load(const QString& path, Language language);
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return phrases_.isEmpty(); }
    int size() const { return static_cast<int>(phrases_.size()); }
    bool contains(const QString& english) const { return phrases_.contains(english); }

private:
    QHash<QString, QString> phrases_;
};

}  // namespace tethra::serial
