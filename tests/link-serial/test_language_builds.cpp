// The Chinese builds: every text the serial edition translates has both
// Chinese forms in the phrase book, and the window speaks the build's
// language.
#include "Language.h"
#include "PhraseBook.h"
#include "link_harness.h"
#include "UniMain.h"

#include <tethra/platform/dialog_prompt.h>

#include <QAbstractButton>
#include <QDirIterator>
#include <QMessageBox>
#include <QTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tethra::serial;
using namespace tethra::serial::testing;

namespace {

// The English texts given to tr() or translate() in the sources; a text
// written as adjacent literals ("a" "b") is taken whole.
QStringList TranslatedTexts() {
    QStringList out;
    // Capture 1 is the whole run of string literals after a call: a lowercase identifier ending in
    // tr, or translate("context", followed by an optional opening parenthesis; each literal may
    // hold backslash escapes, and further literals separated only by whitespace belong to the same
    // run.
    const QRegularExpression call(
        R"re(\b(?:[a-z]*tr|translate\("[^"]*",)\s*\(?\s*("(?:[^"\\]|\\.)*"(?:\s*"(?:[^"\\]|\\.)*")*))re");
    // Matches a closing quote, whitespace and the next opening quote, where the quote is not
    // escaped. Removing it joins adjacent literals.
    const QRegularExpression joint(R"re((?<!\\)"\s*")re");
    QDirIterator it(TETHRA_SOURCE_DIR "/link-serial", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // A file that cannot be opened is passed over, not failed.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = call.globalMatch(text); m.hasNext();) {
            QString s = m.next().captured(1);
            // Drops the outer quotes, then the joints: "a" "b" becomes a" "b, then ab.
            s = s.mid(1, s.size() - 2).replace(joint, QString());
            // Only \n and \" are unescaped; any other escape stays as written and must match the
            // phrase book in that form.
            s.replace("\\n", "\n").replace("\\\"", "\"");
            const QRegularExpression uni(R"(\\u([0-9A-Fa-f]{4}))");
            for (auto u = uni.match(s); u.hasMatch(); u = uni.match(s))
                s.replace(u.capturedStart(), u.capturedLength(), QChar(u.captured(1).toUShort(nullptr, 16)));
            // Each text is kept once, in the order first found.
            if (!out.contains(s))
                out << s;
        }
    }
    return out;
}

}  // namespace

TEST(LanguageBuilds, EveryTextHasBothChineseForms) {
    App();
    const QString book = TETHRA_SOURCE_DIR "/link-serial/i18n/phrases.tsv";
    PhraseTranslator simplified, traditional;
    ASSERT_TRUE(simplified.load(book, Language::SimplifiedChinese));
    ASSERT_TRUE(traditional.load(book, Language::TraditionalChinese));
    const QStringList texts = TranslatedTexts();
    // With a wrong source path the list would be empty and the check below would pass unnoticed;
    // this lower bound catches that.
    EXPECT_GT(texts.size(), 50);  // the scan found the sources
    QStringList missing;
    // A text counts as missing if either form lacks it.
    for (const QString& t : texts)
        if (!simplified.contains(t) || !traditional.contains(t))
            missing << t;
    EXPECT_TRUE(missing.isEmpty()) << missing.join(" | ").toStdString();
}

TEST(LanguageBuilds, TheWindowSpeaksTheBuildsLanguage) {
    App();
    struct Case {
        Language lang;
        const char* caption;
        const char* disconnected;
    };
    const Case cases[] = {{Language::English, "Communication Manager", "DisConnected!"},
                          {Language::SimplifiedChinese, "通讯管理器", "未连接!"},
                          {Language::TraditionalChinese, "通訊管理器", "未連接!"}};
    for (const auto& c : cases) {
        SetLanguage(c.lang);
        PhraseTranslator translator;
        ASSERT_TRUE(translator.load(TETHRA_SOURCE_DIR "/link-serial/i18n/phrases.tsv", c.lang));
        // English runs without an installed translator, so the source texts themselves must match.
        if (c.lang != Language::English)
            QCoreApplication::installTranslator(&translator);
        {
            // The window and its settings file live in this scope, so they are destroyed before
            // the translator is removed and goes out of scope.
            QTemporaryDir dir;
            TSetSysOpts settings(dir.path() + "/T.ini", dir.path() + "/data/");
            settings.SetSample(true);
            TFrmMain w(settings, tethra::platform::makeQtSerialPort(),
                       std::make_unique<tethra::platform::ManualTimerService>(), std::make_unique<ScriptedPrompt>());
            w.show();
            EXPECT_EQ(w.windowTitle(), QString::fromUtf8(c.caption));
            EXPECT_EQ(w.panelText(0), QString::fromUtf8(c.disconnected));
        }
        QCoreApplication::removeTranslator(&translator);
    }
    // Puts the language back to English so later tests start from it.
    SetLanguage(Language::English);
}

// The batch question's real dialog: four buttons in the build's language,
// and the button pressed is the answer.
TEST(LanguageBuilds, TheBatchQuestionOffersYesAndNoToAll) {
    App();
    struct Case {
        Language lang;
        QStringList texts;  // Yes, Yes to All, No, No to All, mnemonics removed
    };
    const Case cases[] = {
        {Language::English, {"Yes", "Yes to All", "No", "No to All"}},
        {Language::SimplifiedChinese, {"是(Y)", "全部是(A)", "否(N)", "全部否(O)"}},
        {Language::TraditionalChinese, {"是(Y)", "全部是(A)", "否(N)", "全部否(O)"}},
    };
    using tethra::platform::PromptAnswer;
    for (const auto& c : cases) {
        PhraseTranslator translator;
        ASSERT_TRUE(translator.load(TETHRA_SOURCE_DIR "/link-serial/i18n/phrases.tsv", c.lang));
        if (c.lang != Language::English)
            QCoreApplication::installTranslator(&translator);
        for (auto pressed : {QMessageBox::YesToAll, QMessageBox::NoToAll}) {
            QStringList shown;
            // message() blocks in the modal dialog's own event loop; this timer fires from inside
            // that loop every 10 ms until the box is up.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                // Stopped first, so the box is read and clicked only once.
                poll.stop();
                for (auto b : {QMessageBox::Yes, QMessageBox::YesToAll, QMessageBox::No, QMessageBox::NoToAll})
                    shown << (box->button(b) ? box->button(b)->text().remove('&') : QString());
                box->button(pressed)->click();
            });
            poll.start(10);
            auto prompt = tethra::platform::makeDialogPrompt(nullptr);
            const PromptAnswer a = prompt->message("Tethra", "File Exists!Overwrite or No?",
                                                   tethra::platform::PromptIcon::Information,
                                                   tethra::platform::PromptButtons::YesNoAll);
            // The answer must follow the button clicked, checked once for each of the two "to All"
            // answers.
            EXPECT_EQ(a, pressed == QMessageBox::YesToAll ? PromptAnswer::YesToAll : PromptAnswer::NoToAll);
            EXPECT_EQ(shown, c.texts);
        }
        QCoreApplication::removeTranslator(&translator);
    }
}
