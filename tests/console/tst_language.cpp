#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include "console/ControlTable.h"
#include "console/Language.h"
#include "console/MainWindow.h"
#include "console/WindowTexts.h"

using namespace korvel::console;

namespace {

constexpr int kCaptionPadding = 2;  // pixels

bool hasLetter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
}

// Every text of the control table that the window shows in the window's language: captions and
// labels, and the list items that are words (a number reads the same in English).
struct Shown {
    QString text;
    const char* disambiguation;
    QString control;
};

std::vector<Shown> shownTexts() {
    std::vector<Shown> out;
    for (const ControlSpec& c : controlTable()) {
        if (c.kind == ControlKind::Button || c.kind == ControlKind::Label)
            out.push_back({c.text, "", c.name});
        for (const QString& item : c.items)
            if (hasLetter(item)) out.push_back({item, kListItem, c.name});
    }
    return out;
}

}  // namespace

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { installLanguage(Language::Turkish); }

    void languageCodes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("language");  // -1: none
        QTest::newRow("tr") << "tr" << int(Language::Turkish);
        QTest::newRow("EN, blanks") << " EN " << int(Language::English);
        QTest::newRow("de") << "de" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("english") << "english" << -1;
    }
    void languageCodes() {
        QFETCH(QString, code);
        QFETCH(int, language);
        const auto parsed = languageFromCode(code);
        QCOMPARE(parsed ? int(*parsed) : -1, language);
    }

    // Every caption, label and word list item, and every text of the catalogue (result texts and
    // the address message), has an English form in the built .qm, and lupdate finds each in the
    // catalogue, so a run of update_translations cannot drop it.
    void everyTextHasEnglish() {
        QTranslator english;
        bool loaded = false;
        for (const QString& dir : translationDirs())
            if (!loaded) loaded = english.load(QStringLiteral("korvel_console_en.qm"), dir);
        QVERIFY2(loaded, qPrintable(translationDirs().join(u", ")));

        QStringList missing;
        auto check = [&](const QString& text, const char* disambiguation, const QString& where) {
            const QByteArray source = text.toUtf8();
            if (english.translate(kWindowContext, source.constData(), disambiguation).isEmpty())
                missing << QStringLiteral("%1 \"%2\"").arg(where, text);
        };
        for (const WindowTextEntry& e : windowTexts())
            check(QString::fromUtf8(e.source), e.disambiguation, QStringLiteral("catalogue"));
        for (const Shown& s : shownTexts()) {
            check(s.text, s.disambiguation, s.control);
            const bool catalogued =
                std::any_of(windowTexts().begin(), windowTexts().end(), [&](const auto& e) {
                    return s.text == QString::fromUtf8(e.source) &&
                           qstrcmp(s.disambiguation, e.disambiguation) == 0;
                });
            if (!catalogued) missing << s.control + QStringLiteral(" not in windowTexts()");
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u"; ")));
    }

    // The translation file holds no text lupdate found that lacks its English form: a message
    // or result text marked in the code and not yet translated fails here.
    void translationFileComplete() {
        QFile ts(qEnvironmentVariable("KORVEL_SOURCE_DIR") +
                 QStringLiteral("/translations/korvel_console_en.ts"));
        QVERIFY2(ts.open(QIODevice::ReadOnly), qPrintable(ts.fileName()));
        QXmlStreamReader xml(&ts);
        QStringList untranslated;
        QString source;
        int messages = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            if (xml.name() == u"source") source = xml.readElementText();
            if (xml.name() != u"translation") continue;
            ++messages;
            const QString type = xml.attributes().value(QStringLiteral("type")).toString();
            if (!type.isEmpty() || xml.readElementText().isEmpty()) untranslated << source;
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(messages >= int(windowTexts().size()));
        QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(u"; ")));
    }

    // Without a translator, and after English has been removed again, the window shows its
    // Turkish texts exactly.
    void turkishIsTheSource() {
        QVERIFY(installLanguage(Language::English));
        QVERIFY(installLanguage(Language::Turkish));
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Korvel-A1,A2,A3 Test Program"));
        for (const ControlSpec& c : controlTable()) {
            QWidget* w = window.control(c.name);
            if (auto* b = qobject_cast<QPushButton*>(w)) QCOMPARE(b->text(), c.text);
            if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), c.text);
            if (auto* combo = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < combo->count(); ++i) QCOMPARE(combo->itemText(i), c.items[i]);
        }
    }

    // In English every caption, label and list item is the translation, the fields keep their
    // texts (data the terminal gets), and every text fits its control at the fixed geometry:
    // the font's advance of the text against the room the style leaves inside the control.
    void englishFits() {
        QVERIFY(installLanguage(Language::English));
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList problems;
        int translated = 0;
        for (const ControlSpec& c : controlTable()) {
            QWidget* w = window.control(c.name);
            const QFontMetrics metrics(w->font());
            auto fits = [&](const QString& text, int room) {
                const int need = metrics.horizontalAdvance(text);
                if (need > room)
                    problems << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                                    .arg(c.name, text)
                                    .arg(need)
                                    .arg(room);
            };
            if (auto* b = qobject_cast<QPushButton*>(w)) {
                QStyleOptionButton option;
                option.initFrom(b);
                option.text = b->text();
                // A caption touching the frame reads as clipped: a little room on each side.
                fits(b->text(),
                     b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b).width() -
                         2 * kCaptionPadding);
                translated += b->text() != c.text;
            } else if (auto* l = qobject_cast<QLabel*>(w)) {
                fits(l->text(), l->contentsRect().width());
                translated += l->text() != c.text;
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                QStyleOptionComboBox option;
                option.initFrom(combo);
                option.editable = true;
                const int room = combo->style()
                                     ->subControlRect(QStyle::CC_ComboBox, &option,
                                                      QStyle::SC_ComboBoxEditField, combo)
                                     .width();
                for (int i = 0; i < combo->count(); ++i) {
                    fits(combo->itemText(i), room);
                    if (hasLetter(c.items[i]) && combo->itemText(i) == c.items[i] &&
                        c.items[i] != windowText(c.items[i], kListItem))
                        problems << c.name + QStringLiteral(" item not translated");
                }
            } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                if (edit->text() != c.text) problems << c.name + QStringLiteral(" changed");
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n")));
        // Most captions differ in English; a translator that was not loaded would leave all.
        QVERIFY2(translated > 40, qPrintable(QString::number(translated)));
        QCOMPARE(window.control(QStringLiteral("Command17"))->property("text").toString(),
                 QStringLiteral("Exit"));
        auto* direction = qobject_cast<QComboBox*>(window.control(QStringLiteral("Combo4")));
        QCOMPARE(direction->itemText(1), QStringLiteral("Out"));
    }
};

QTEST_MAIN(LanguageTest)
#include "tst_language.moc"
