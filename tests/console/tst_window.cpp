/*
 * Checks the main window against the layout drawing and drives its behaviour through the window's
 * own interface. Each row of kExpected gives a control's position in twips, which controlRows
 * turns into pixels by dividing by 15 and compares with the widget's geometry, text, length limit
 * and background; the background is checked both as the window reports it and as the grabbed
 * pixels show it. Qt Test calls init before every slot and cleanup after it, so each slot gets a
 * new, visible, active window in its load state. The later slots send real key, mouse and focus
 * events and watch what the handlers registered with onClick, onTextChanged and onFocusLost
 * receive.
 */
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "console/ControlName.h"
#include "console/MainWindow.h"
#include "console/MessageService.h"

using namespace korvel::console;

namespace {

// Any Expected field set to this skips its comparison in controlRows. A button with an unstated x
// is checked against the panel E range instead.
constexpr int kUnstated = -1;  // the layout gives no value: the window is free to choose

// One control as the layout drawing states it; positions in twips.
struct Expected {
    // Must equal both the widget's objectName and the key that control() looks up.
    const char* name;
    // controlRows casts to the class this names; any string other than "button" or "text" is
    // treated as a combo.
    const char* kind;  // "button", "text" or "combo"
    // Twips, turned into pixels by integer division by 15: x 1560 becomes 104 px and height 285
    // becomes 19 px.
    int x, y, width, height;
    // UTF-16 literal so the Turkish letters stay intact. It is compared with a button's text, a
    // line edit's text or a combo's current text.
    const char16_t* text;  // caption, default text or selected item
    // Checked only for "text" rows; 0 is compared with 32767, the default QLineEdit limit.
    int maxLength;         // 0: no limit
    // True when the control's background must equal the Pending feedback colour. Buttons are never
    // checked.
    bool lightBlue;
};

// A representative set of rows of every panel, typed from the layout drawing.
const Expected kExpected[] = {
    // Panel A: the link strip and the controls standing alone.
    {"Text27", "text", 120, 480, kUnstated, 285, u"1000", 0, false},
    {"Text3", "text", 840, 480, kUnstated, 285, u"150", 3, false},
    {"Text66", "text", 1560, 480, kUnstated, 285, u"5", 3, false},
    {"Combo7", "combo", 2880, 480, kUnstated, 315, u"115200", 0, false},
    {"Command3", "button", 4200, 120, 855, 375, u"Port Ac", 0, false},
    {"Command4", "button", 5160, 120, 975, 375, u"Port Kapa", 0, false},
    {"Command17", "button", 6360, 120, 1215, 375, u"Çıkış", 0, false},
    {"Combo1", "combo", 12480, 0, 1095, 315, u"Com5", 0, false},
    {"Text31", "text", 7080, 8880, 1575, 375, u"", 14, true},
    // Panel B: terminal commands.
    {"Command40", "button", 120, 1080, 1335, 375, u"Ara", 0, false},
    {"Text59", "text", 1560, 1080, 1215, 375, u"5", 3, false},
    {"Text60", "text", 3480, 1080, 975, 375, u"254", 3, false},
    {"Text1", "text", 1560, 1560, 2895, 375, u"", 0, true},
    {"Command14", "button", 120, 2520, 1335, 375, u"Kart İşlem Yap", 0, false},
    {"Text6", "text", 1560, 2520, 2895, 375, u"+08304525112006DENEME ADSOY", 0, true},
    {"Text5", "text", 1560, 3000, 2895, 375, u"10304501280812", 14, true},
    {"Text7", "text", 1560, 3480, 3015, 375, u"", 0, true},
    {"Command7", "button", 120, 3960, 1335, 375, u"Adres yaz", 0, false},
    {"Text4", "text", 1560, 3960, 2895, 375, u"150", 3, true},
    {"Text28", "text", 1560, 4440, 975, 375, u"", 14, true},
    {"Text29", "text", 2640, 4440, 855, 375, u"", 14, true},
    {"Text30", "text", 3600, 4440, 855, 375, u"", 14, true},
    {"Command50", "button", 120, 4800, 1335, 375, u"RolekCekBırak", 0, false},
    {"Text94", "text", 1560, 4800, 2895, 375, u"0", 4, true},
    {"Text8", "text", 1560, 5280, 2895, 375, u"", 0, true},
    {"Command12", "button", 120, 6000, 1335, 375, u"Paremetre Yaz", 0, false},
    // Panel C: message lines, three columns of five.
    {"Text11", "text", 1560, 5640, 2055, 285, u"", 21, true},
    {"Text12", "text", 1560, 5880, 2055, 285, u"GEÇİŞ ONAYLANDI.", 21, true},
    {"Text14", "text", 1560, 6360, 2055, 285, u"HOŞGELDİNİZ...", 21, true},
    {"Text17", "text", 3720, 5880, 2055, 285, u"GEÇİŞ ONAYLANDI.", 21, true},
    {"Text19", "text", 3720, 6360, 2055, 285, u"GÜLE GÜLE...", 21, true},
    {"Text20", "text", 3720, 6600, 2055, 285, u"", 21, true},
    {"Text21", "text", 5880, 5640, 2055, 285, u"", 21, true},
    {"Text24", "text", 5880, 6360, 2055, 285, u"İYİ GÜNLER...", 21, true},
    {"Text25", "text", 5880, 6600, 2055, 285, u"", 21, true},
    // Panel D: terminal settings.
    {"Command8", "button", 4560, 600, 1335, 375, u"Baud Yaz", 0, false},
    {"Combo2", "combo", 6000, 600, 1575, 315, u"115200", 0, true},
    {"Command9", "button", 4560, 960, 1335, 375, u"Röle Süresi yaz", 0, false},
    {"Combo6", "combo", 6000, 1680, 1575, 315, u"0", 0, true},
    {"Command18", "button", 4560, 2400, 1335, 375, u"Çalışma Tipi Yaz", 0, false},
    {"Command31", "button", 4560, 3480, 1335, 375, u"AnaKapı", 0, false},
    {"Combo12", "combo", 6000, 3480, 1575, 315, u"Hayır", 0, true},
    {"Command32", "button", 4560, 3840, 1335, 375, u"Tuş Takımı", 0, false},
    {"Command56", "button", 4560, 5280, 1335, 375, u"Data Type", 0, false},
    {"Combo16", "combo", 6000, 5280, 1575, 315, u"8 Hex", 0, true},
    // Panel E: card memory (buttons somewhere in x 7680..7920).
    {"Command21", "button", kUnstated, 120, 1335, 375, u"Select", 0, false},
    {"Text32", "text", 9240, 120, 1935, 375, u"", 0, true},
    {"Text37", "text", 9240, 600, kUnstated, 375, u"", 0, true},
    {"Text34", "text", kUnstated, 600, kUnstated, 375, u"", 0, true},
    {"Text64", "text", kUnstated, 600, kUnstated, 375, u"77887EDE", 0, true},
    {"Text70", "text", 9240, 1320, kUnstated, 375, u"1A", 0, true},
    {"Command24", "button", kUnstated, 1920, 1335, 375, u"Write Data Hex", 0, false},
    {"Text72", "text", 9240, 1920, 255, 375, u"0", 0, true},
    {"Text39", "text", 9840, 1920, 255, 375, u"0", 0, true},
    {"Text73", "text", 10320, 1920, 255, 375, u"0", 0, true},
    {"Text36", "text", kUnstated, 1920, kUnstated, 375, u"25056843458180005568848994875931", 0,
     true},
    {"Text35", "text", kUnstated, 2280, kUnstated, 375, u"", 0, true},
    {"Text83", "text", 10320, 3720, 255, 375, u"0", 0, true},
    {"Text45", "text", kUnstated, 3360, kUnstated, 375, u"00000000", 0, true},
    {"Text91", "text", kUnstated, 4200, kUnstated, 375, u"B", 0, true},
    {"Command46", "button", kUnstated, 4680, 1695, 375, u"Write_Sektor_Blok", 0, false},
    {"Text92", "text", kUnstated, 4680, kUnstated, 375, u"0", 0, true},
    // Panel F: further terminal settings.
    {"Command51", "button", 8280, 5400, 1335, 375, u"Neden_Write", 0, false},
    {"Text95", "text", 9600, 5400, kUnstated, 375, u"01", 2, true},
    {"Text96", "text", kUnstated, 5400, kUnstated, 375, u"Vizite", 21, true},
    {"Text89", "text", 9600, 5880, kUnstated, 375, u"003C", 4, true},
    {"Command57", "button", 8280, 6240, 1335, 375, u"Kanal Seç", 0, false},
    {"Text98", "text", 9600, 6240, kUnstated, 375, u"C1", 2, true},
    // Panel G: meal list, fields under their column labels.
    {"Command19", "button", 8160, 6960, 1455, 375, u"Yemek Liste Yaz", 0, false},
    {"Text9", "text", 9720, 6960, kUnstated, 375, u"01", 2, true},
    {"Text26", "text", 10440, 6960, kUnstated, 375, u"01", 2, true},
    {"Text40", "text", 11280, 6960, kUnstated, 375, u"12001330", 8, true},
    {"Text43", "text", 12240, 6960, kUnstated, 375, u"01", 2, true},
    {"Command41", "button", 8160, 7440, 1455, 375, u"Yemek Liste Oku", 0, false},
    {"Text65", "text", 10080, 7440, kUnstated, 375, u"01", 2, true},
    {"Text68", "text", 10920, 7440, kUnstated, 375, u"", 50, true},
    // Panel H: card list, logs and keys.
    {"Command42", "button", 720, 6960, 1335, 375, u"Key Yaz", 0, false},
    {"Text69", "text", 2160, 6960, 2535, 375, u"", 14, true},
    {"Text88", "text", 2160, 7320, 2535, 375, u"90", 14, true},
    {"Command52", "button", 720, 7680, 1335, 375, u"SendOk", 0, false},
    {"Text54", "text", 2160, 8160, 3375, 375, u"6ACB68E600000000", 16, true},
    {"Command34", "button", 720, 9240, 1335, 375, u"Log Sayı Oku", 0, false},
    {"Text53", "text", 2160, 9600, 3375, 375, u"", 0, true},
    {"Command58", "button", 4800, 6960, 1335, 375, u"Aç_kapa", 0, false},
    {"Text99", "text", 6120, 6960, 1455, 375, u"1", 2, true},
    {"Command59", "button", 4800, 7320, 1335, 375, u"kod varyok", 0, false},
    {"Text100", "text", 6120, 7320, 1455, 375, u"1", 2, true},
    // Panel I: card record.
    {"Command29", "button", 6240, 8160, 1335, 375, u"Kart Id Yaz", 0, false},
    {"Text49", "text", 7680, 8160, kUnstated, 375, u"6ACB68E6", 16, true},
    {"Text86", "text", kUnstated, 8160, kUnstated, 375, u"01", 2, true},
    {"Text46", "text", kUnstated, 8160, kUnstated, 375, u"311215", 21, true},
    {"Text97", "text", kUnstated, 8160, kUnstated, 375, u"80000000", 21, true},
    {"Text87", "text", kUnstated, 8160, kUnstated, 375, u"DENEME ADSOY", 21, true},
    // Panel J: second key pair.
    {"Command55", "button", 9000, 8760, 1335, 375, u"WriteKeys", 0, false},
    {"Text85", "text", 10560, 8760, 3255, 375, u"", 0, true},
    {"Text84", "text", 10560, 9120, 3255, 375, u"", 0, true},
    // Panel K: card text data.
    {"Command47", "button", 7800, 10560, 1335, 375, u"Read Data Str", 0, false},
    {"Text48", "text", 9240, 10560, 375, 375, u"0", 0, true},
    {"Text61", "text", 9600, 10560, 3615, 375, u"", 0, true},
    {"Command48", "button", 7800, 10920, 1335, 375, u"Write Data Str", 0, false},
    {"Text62", "text", 9240, 10920, 375, 375, u"0", 0, true},
    {"Text63", "text", 9600, 10920, 3615, 375, u"VUR   RUZADARIZO", 0, true},
};

// Builds prefix1 through prefixlast: ("Combo", 3) gives Combo1, Combo2, Combo3, and a last below 1
// gives an empty list.
QStringList numbered(const QString& prefix, int last) {
    QStringList names;
    for (int i = 1; i <= last; ++i) names << prefix + QString::number(i);
    return names;
}

// Takes the list by value and sorts the copy, so a comparison ignores the order findChildren
// returns. The sort is lexical (Command10 comes before Command2), which is harmless because both
// sides are sorted the same way.
QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

// Types `text` key by key, Turkish letters included (QTest::keyClicks takes Latin-1 only).
void type(QWidget* widget, const QString& text) {
    // The key code is the upper-case character's code point, while the event text carries the
    // character as typed. The line edit inserts that text, so lower-case and Turkish letters
    // arrive unchanged.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(ch.toUpper().unicode()), QString(ch),
                            Qt::NoModifier);
}

// The colour the widget really shows in its text area: the commonest colour inside the frame
// (the characters of a full field cover less of it than the background).
QColor renderedBackground(QWidget* widget) {
    // grab renders at the device pixel ratio, so the image is in device pixels and the logical
    // coordinates below are scaled by ratio before sampling.
    const QImage image = widget->grab().toImage();
    QRect area = widget->rect();
    // For a combo only its line edit is sampled, which leaves out the arrow button. That geometry
    // is relative to the combo, the same origin as the grabbed image.
    if (auto* combo = qobject_cast<QComboBox*>(widget)) area = combo->lineEdit()->geometry();
    // Three pixels off each side keep the frame and focus border out of the count.
    area.adjust(3, 3, -3, -3);
    const qreal ratio = image.devicePixelRatio();
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(int(x * ratio), int(y * ratio))];
    // Starts at 0; a pixel value never seen reads a count of 0 there, so the first colour counted
    // replaces it. On a tie the colour met first in hash order stays.
    QRgb commonest = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(commonest)) commonest = it.key();
    // This QColor constructor sets the colour fully opaque, so it compares equal to an opaque
    // feedback colour.
    return QColor(commonest);
}

}  // namespace

// Qt Test runs each private slot as one test. A slot with a _data twin runs once per row that the
// twin adds, with QFETCH reading that row's columns.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlRows_data();
    void controlRows();
    void labels_data();
    void labels();
    void lists_data();
    void lists();
    void everyControlOnce();
    void windowFrame();
    void loadState();

    void paint_data();
    void paint();
    void typingIntoList_data();
    void typingIntoList();
    void setTextOnList_data();
    void setTextOnList();

    void clickHandlers();
    void textChangedHandlers();
    void focusLostHandlers();
    void closing();
    void screenshot();
    void messageBox();

private:
    // Looks the control up by name and casts it, giving null when no control has that name or when
    // it is of another class.
    template <class T>
    T* widget(const char* name) {
        return qobject_cast<T*>(m_window->control(QString::fromLatin1(name)));
    }

    // Owned by the test and replaced for every slot, so colours, handlers and enabled states set
    // in one slot do not carry into the next.
    std::unique_ptr<MainWindow> m_window;
};

void TestWindow::init() {
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // The window must be active before the typing and focus tests, which rely on key and focus
    // events reaching its widgets. A failed QVERIFY here fails the slot that follows.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Destroying the window also drops every handler the slot registered.
void TestWindow::cleanup() { m_window.reset(); }

void TestWindow::controlRows_data() {
    QTest::addColumn<int>("row");
    // Each row is named after its control and carries only the index into kExpected.
    for (int i = 0; i < int(std::size(kExpected)); ++i) QTest::newRow(kExpected[i].name) << i;
}

void TestWindow::controlRows() {
    QFETCH(int, row);
    const Expected& e = kExpected[row];
    QWidget* w = m_window->control(QString::fromLatin1(e.name));
    QVERIFY(w);
    QCOMPARE(w->objectName(), QString::fromLatin1(e.name));
    QCOMPARE(w->parentWidget(), m_window.get());

    const QRect g = w->geometry();
    // 15 twips per pixel with integer division: Command3 at x 4200 must stand at 280 px.
    if (e.x != kUnstated) QCOMPARE(g.x(), e.x / 15);
    if (e.y != kUnstated) QCOMPARE(g.y(), e.y / 15);
    if (e.width != kUnstated) QCOMPARE(g.width(), e.width / 15);
    if (e.height != kUnstated) QCOMPARE(g.height(), e.height / 15);
    // Panel E buttons with no stated x must stand between 512 and 528 px.
    if (e.x == kUnstated && QByteArray(e.kind) == "button") {
        QVERIFY2(g.x() >= 7680 / 15 && g.x() <= 7920 / 15, "panel E buttons stand at 7680..7920");
    }

    const QString text = QString::fromUtf16(e.text);
    const QByteArray kind(e.kind);
    if (kind == "button") {
        auto* button = qobject_cast<QPushButton*>(w);
        QVERIFY(button);
        QCOMPARE(button->text(), text);
    } else if (kind == "text") {
        auto* edit = qobject_cast<QLineEdit*>(w);
        QVERIFY(edit);
        QCOMPARE(edit->text(), text);
        // The window's text accessor must agree with what the widget shows.
        QCOMPARE(m_window->text(QString::fromLatin1(e.name)), text);
        // A row limit of 0 means the field keeps QLineEdit's default of 32767.
        QCOMPARE(edit->maxLength(), e.maxLength ? e.maxLength : 32767);
    } else {
        auto* combo = qobject_cast<QComboBox*>(w);
        QVERIFY(combo);
        // Every list must be editable, which the typing tests depend on.
        QVERIFY(combo->isEditable());
        QCOMPARE(combo->currentText(), text);
    }

    if (kind != "button") {
        // A mismatch fails in either direction, so a field not marked light blue must neither
        // report nor show the Pending colour.
        const QColor pending = colourOf(Feedback::Pending);
        QCOMPARE(m_window->background(QString::fromLatin1(e.name)) == pending, e.lightBlue);
        QCOMPARE(renderedBackground(w) == pending, e.lightBlue);
    }
}

void TestWindow::labels_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    // Captions repeat ("Blok", "Tip") at different places, so each row's name includes its
    // position to stay unique.
    const struct {
        const char16_t* caption;
        int x, y;
    } rows[] = {
        {u"Timeout", 120, 240},   {u"Adres", 840, 240},       {u"Com Port", 1560, 240},
        {u"Baudrate", 2880, 240}, {u"Sektör", 9240, 1680},    {u"Blok", 9840, 1680},
        {u"Key", 10320, 1680},    {u"Sektor", 10320, 6120},   {u"Blok", 11040, 6120},
        {u"Tip", 9720, 6720},     {u"Gün", 10080, 6720},      {u"Öğün", 10440, 6720},
        {u"Var", 10920, 6720},    {u"Saatler", 11280, 6720},  {u"Hak", 12240, 6720},
        {u"Kart ID", 8640, 7920}, {u"Tip", 9600, 7920},       {u"S.K.T.", 9960, 7920},
        {u"ASN", 10680, 7920},    {u"Ad Soyad", 11760, 7920},
    };
    for (const auto& r : rows) {
        const QString caption = QString::fromUtf16(r.caption);
        QTest::addRow("%s at %d,%d", qPrintable(caption), r.x, r.y) << caption << r.x << r.y;
    }
}

// Counts direct-child labels with this caption at exactly this pixel position. Exactly one must
// match, so two identical labels on one spot also fail.
void TestWindow::labels() {
    QFETCH(QString, caption);
    QFETCH(int, x);
    QFETCH(int, y);
    int found = 0;
    for (QLabel* label : m_window->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->text() == caption && label->pos() == QPoint(x / 15, y / 15)) ++found;
    }
    QCOMPARE(found, 1);
}

void TestWindow::lists_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");
    // Turns the UTF-16 item literals into one QStringList column per row.
    auto row = [](const char* name, std::initializer_list<const char16_t*> items, int selected) {
        QStringList list;
        for (const char16_t* item : items) list << QString::fromUtf16(item);
        QTest::newRow(name) << QString::fromLatin1(name) << list << selected;
    };
    // The selection is a zero-based index: 4 is "Com5", the default in kExpected.
    row("Combo1",
        {u"Com1", u"Com2", u"Com3", u"Com4", u"Com5", u"Com6", u"Com7", u"Com8", u"Com9", u"Com10"},
        4);
    row("Combo7", {u"9600", u"19200", u"38400", u"57600", u"115200"}, 4);
    row("Combo2", {u"9600", u"19200", u"38400", u"57600", u"115200"}, 4);
    row("Combo3",
        {u"0.5 sn", u"1 sn", u"2 sn", u"3 sn", u"4 sn", u"5 sn", u"6 sn", u"7 sn", u"8 sn",
         u"9 sn"},
        0);
    row("Combo4", {u"Giriş", u"Çıkış", u"Giriş/Çıkış"}, 0);
    row("Combo5", {u"Logo1", u"Logo2", u"Logo3", u"Logo4", u"Logo5", u"Logo6", u"Logo7", u"Logo8"},
        0);
    // Index 15 is "0", the middle of -15..+15 and Combo6's default in kExpected.
    row("Combo6",
        {u"-15", u"-14", u"-13", u"-12", u"-11", u"-10", u"-9",  u"-8",  u"-7", u"-6", u"-5",
         u"-4",  u"-3",  u"-2",  u"-1",  u"0",   u"+1",  u"+2",  u"+3",  u"+4", u"+5", u"+6",
         u"+7",  u"+8",  u"+9",  u"+10", u"+11", u"+12", u"+13", u"+14", u"+15"},
        15);
    row("Combo8", {u"Online", u"Offline", u"On_Off"}, 0);
    row("Combo9", {u"GKS", u"YKS", u"PDKS", u"OTKP", u"STAL", u"MKOY", u"AGKS", u"PKS", u"SKR"}, 0);
    row("Combo10", {u"Kapalı", u"Genel", u"Yerel"}, 0);
    row("Combo12", {u"Hayır", u"Evet"}, 0);
    row("Combo11", {u"Yok", u"Var"}, 0);
    row("Combo13", {u"Yok", u"Var"}, 0);
    row("Combo14", {u"Client", u"Server"}, 0);
    row("Combo15", {u"Normal", u"Debug"}, 0);
    row("Combo16", {u"8 Hex", u"10 Dec", u"8 Dec", u"10 Hex"}, 0);
}

// The items must match in order. The selection is checked through the widget, through the window's
// currentIndex, and as the window text equal to the selected item.
void TestWindow::lists() {
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    auto* combo = qobject_cast<QComboBox*>(m_window->control(name));
    QVERIFY(combo);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    QCOMPARE(shown, items);
    QCOMPARE(combo->currentIndex(), selected);
    QCOMPARE(m_window->currentIndex(name), selected);
    QCOMPARE(m_window->text(name), items.at(selected));
}

// Whole-window invariants: each name once, every button, field and list of the layout present
// and nothing else, everything inside the client area, no control hiding another.
void TestWindow::everyControlOnce() {
    // Direct children only, so widgets nested inside a control, such as a combo's line edit, are
    // not counted as controls.
    const auto children = m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QStringList buttons, texts, combos, labels, all;
    for (QWidget* w : children) {
        if (w->isWindow()) continue;
        all << w->objectName();
        // Only these four classes may appear; any other direct child fails at once.
        if (qobject_cast<QPushButton*>(w))
            buttons << w->objectName();
        else if (qobject_cast<QLineEdit*>(w))
            texts << w->objectName();
        else if (qobject_cast<QComboBox*>(w))
            combos << w->objectName();
        else if (qobject_cast<QLabel*>(w))
            labels << w->objectName();
        else
            QFAIL(qPrintable(QStringLiteral("unexpected widget ") + w->objectName()));
    }
    // Names must be exactly Command1..Command59, Text1..Text100 and Combo1..Combo16, with no gaps
    // and no extras.
    QCOMPARE(sorted(buttons), sorted(numbered(QStringLiteral("Command"), 59)));
    QCOMPARE(sorted(texts), sorted(numbered(QStringLiteral("Text"), 100)));
    QCOMPARE(sorted(combos), sorted(numbered(QStringLiteral("Combo"), 16)));
    // Twenty labels, the same count as the rows in labels_data, three of them with the stated
    // names.
    QCOMPARE(labels.size(), 20);
    for (const char* name : {"Label5", "Label6", "Label7"})
        QVERIFY2(labels.contains(QString::fromLatin1(name)), name);
    // The names the code is checked against when built are exactly the window's controls.
    QStringList known;
    // data() and size() are used together because a string_view need not end in a null.
    for (std::string_view name : kControlNames)
        known << QString::fromLatin1(name.data(), qsizetype(name.size()));
    // The build-time name list and the window's direct children must be the same set of names.
    QCOMPARE(sorted(known), sorted(all));
    // removeDuplicates returns how many entries it dropped, so 0 means every name appears once.
    QCOMPARE(all.removeDuplicates(), 0);
    QVERIFY(!all.contains(QString()));

    for (QWidget* w : children) {
        // Child geometry is in window coordinates, so each control must lie within the window's
        // own rect.
        QVERIFY2(m_window->rect().contains(w->geometry()), qPrintable(w->objectName()));
        for (QWidget* other : children) {
            if (other == w) continue;
            // Text11 at y 5640 and Text12 at y 5880, both 285 high, map to rows 376..394 and
            // 392..410. They share 3 pixel rows, which is the largest overlap allowed.
            const QRect overlap = w->geometry().intersected(other->geometry());
            // Rows drawn a few twips closer than their height touch by a pixel or three.
            QVERIFY2(
                overlap.isEmpty() || std::min(overlap.width(), overlap.height()) <= 3,
                qPrintable(w->objectName() + QStringLiteral(" covers ") + other->objectName()));
        }
    }
}

void TestWindow::windowFrame() {
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Korvel-A1,A2,A3 Test Program"));
    // The width is fixed at 973 px.
    QCOMPARE(m_window->width(), 973);
    // The lowest row (y 10920, 375 high) must show whole, without much empty space below.
    QVERIFY(m_window->height() >= (10920 + 375) / 15);
    // The lower bound is 11295 / 15 = 753 px, leaving at most 27 px below the last row.
    QVERIFY(m_window->height() <= 780);
    // Equal minimum and maximum sizes keep the window from being resized.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
}

void TestWindow::loadState() {
    // At load every button is enabled except Command4, and the listed fields are enabled.
    const auto buttons = m_window->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
    for (QPushButton* button : buttons)
        QVERIFY2(button->isEnabled() == (button->objectName() != QLatin1String("Command4")),
                 qPrintable(button->objectName()));
    for (const char* field : {"Text3", "Text27", "Combo7", "Combo1", "Text63"})
        QVERIFY2(m_window->control(QString::fromLatin1(field))->isEnabled(), field);
}

void TestWindow::paint_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("feedback");
    // Two fields and two lists, each with four feedback values, make 16 rows. The labels pair with
    // the values 0..3 by position.
    const char* names[] = {"Text1", "Text3", "Combo3", "Combo7"};
    const char* feedbacks[] = {"pending", "accepted", "refused", "link error"};
    for (const char* name : names)
        for (int f = 0; f < 4; ++f)
            QTest::addRow("%s %s", name, feedbacks[f]) << QString::fromLatin1(name) << f;
}

void TestWindow::paint() {
    QFETCH(QString, name);
    QFETCH(int, feedback);
    const QColor expected = colourOf(Feedback(feedback));
    // Start from another colour so that the paint has something to change.
    m_window->paint(name, feedback == 0 ? Feedback::LinkError : Feedback::Pending);
    m_window->paint(name, Feedback(feedback));
    QCOMPARE(m_window->background(name), expected);
    QCOMPARE(renderedBackground(m_window->control(name)), expected);
    // The neighbour of the same kind keeps its own colour.
    const QString neighbour =
        name.startsWith(QLatin1String("Text")) ? QStringLiteral("Text2") : QStringLiteral("Combo5");
    QCOMPARE(m_window->background(neighbour), colourOf(Feedback::Pending));
}

void TestWindow::typingIntoList_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    auto row = [](const char* what, const char* combo, const char16_t* typed) {
        QTest::newRow(what) << QString::fromLatin1(combo) << QString::fromUtf16(typed);
    };
    // The typed texts cover a new value, the exact text of an item, the start of an item that must
    // not be completed, a signed step and Turkish letters.
    row("digits over the selection", "Combo2", u"1234");
    row("the text of an item", "Combo7", u"9600");
    row("start of an item, not completed", "Combo2", u"11");
    row("calibration step", "Combo6", u"+3");
    row("Turkish letters", "Combo4", u"Çık");
}

void TestWindow::typingIntoList() {
    QFETCH(QString, name);
    QFETCH(QString, typed);
    auto* combo = qobject_cast<QComboBox*>(m_window->control(name));
    QVERIFY(combo);
    const int itemsBefore = combo->count();
    // setFocus takes effect through the event loop, so QTRY_VERIFY waits until the combo really
    // has focus.
    combo->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(combo->hasFocus());
    // Selecting all first makes the typed characters replace the shown item instead of adding to
    // it.
    combo->lineEdit()->selectAll();
    type(combo->lineEdit(), typed);
    // Once typing has started the index is -1, even when the text equals an item as in "9600". The
    // text stays as typed, so "11" is not completed to an item.
    QCOMPARE(m_window->currentIndex(name), -1);
    QCOMPARE(m_window->text(name), typed);
    // Typing on after the index is gone keeps every character.
    type(combo->lineEdit(), QStringLiteral("5"));
    // A further key appends to the typed text rather than bringing back an item.
    QCOMPARE(m_window->text(name), typed + QLatin1Char('5'));
    QCOMPARE(m_window->currentIndex(name), -1);
    // Typing must leave the item count unchanged.
    QCOMPARE(combo->count(), itemsBefore);
}

void TestWindow::setTextOnList_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::newRow("an item selects it") << "57600" << 3;
    QTest::newRow("other text selects nothing") << "4800" << -1;
    QTest::newRow("empty text selects nothing") << "" << -1;
}

// On a list, setText selects the item whose text matches ("57600" is index 3 of Combo2). Any other
// text, empty included, leaves index -1 while keeping the text.
void TestWindow::setTextOnList() {
    QFETCH(QString, text);
    QFETCH(int, index);
    const QString combo = QStringLiteral("Combo2");
    m_window->setText(combo, text);
    QCOMPARE(m_window->currentIndex(combo), index);
    QCOMPARE(m_window->text(combo), text);
}

void TestWindow::clickHandlers() {
    // Each registered handler runs once per click. Command4 starts disabled, so its first click
    // reaches nothing until setEnabled turns it on.
    int kontrol = 0, portKapa = 0;
    m_window->onClick(QStringLiteral("Command5"), [&] { ++kontrol; });
    m_window->onClick(QStringLiteral("Command4"), [&] { ++portKapa; });
    QTest::mouseClick(widget<QPushButton>("Command5"), Qt::LeftButton);
    QCOMPARE(kontrol, 1);
    QTest::mouseClick(widget<QPushButton>("Command4"), Qt::LeftButton);
    QCOMPARE(portKapa, 0);  // disabled at load
    m_window->setEnabled(QStringLiteral("Command4"), true);
    QTest::mouseClick(widget<QPushButton>("Command4"), Qt::LeftButton);
    QCOMPARE(portKapa, 1);
}

void TestWindow::textChangedHandlers() {
    QStringList seen;
    m_window->onTextChanged(QStringLiteral("Text3"),
                            [&] { seen << m_window->text(QStringLiteral("Text3")); });
    // A programmatic setText also calls the handler, with the new text already readable.
    m_window->setText(QStringLiteral("Text3"), QStringLiteral("3"));
    QCOMPARE(seen, QStringList{QStringLiteral("3")});
    // End moves the cursor past "3", so each typed "0" appends and the handler sees 30, then 300:
    // one call per character.
    QTest::keyClick(widget<QLineEdit>("Text3"), Qt::Key_End);
    type(widget<QLineEdit>("Text3"), QStringLiteral("00"));
    QCOMPARE(seen, (QStringList{QStringLiteral("3"), QStringLiteral("30"), QStringLiteral("300")}));

    int comboChanges = 0;
    m_window->onTextChanged(QStringLiteral("Combo7"), [&] { ++comboChanges; });
    // A single character typed into a list's edit field gives exactly one call.
    type(widget<QComboBox>("Combo7")->lineEdit(), QStringLiteral("1"));
    QCOMPARE(comboChanges, 1);
}

void TestWindow::focusLostHandlers() {
    int lost = 0;
    m_window->onFocusLost(QStringLiteral("Text3"), [&] { ++lost; });
    auto* address = widget<QLineEdit>("Text3");
    // Taking the focus does not count as losing it; clicking into Text4 does, once.
    address->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(address->hasFocus());
    QCOMPARE(lost, 0);

    QTest::mouseClick(widget<QLineEdit>("Text4"), Qt::LeftButton);
    QTRY_VERIFY(widget<QLineEdit>("Text4")->hasFocus());
    QCOMPARE(lost, 1);

    // A context menu or another window taking the focus is not leaving the field.
    for (Qt::FocusReason reason : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
        // Focus-out events with the popup or active-window reason must not reach the handler. The
        // tab reason must reach it.
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(address, &out);
    }
    QCOMPARE(lost, 1);
    QFocusEvent tabbedAway(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(address, &tabbedAway);
    QCOMPARE(lost, 2);
}

void TestWindow::closing() {
    // The spy counts emissions of the window's closing signal. close() returning true means the
    // close was accepted.
    QSignalSpy spy(m_window.get(), &MainWindow::closing);
    QVERIFY(m_window->close());
    QCOMPARE(spy.count(), 1);
    QVERIFY(!m_window->isVisible());
}

void TestWindow::screenshot() {
    // The temporary directory and the file in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("window.png"));
    m_window->paint(QStringLiteral("Text1"), Feedback::Accepted);
    QVERIFY(m_window->saveScreenshot(file));
    QImage image(file, "PNG");
    QVERIFY(!image.isNull());
    // The saved image is in device pixels, so its size is the window size times the ratio.
    const qreal ratio = m_window->devicePixelRatioF();
    QCOMPARE(image.size(), m_window->size() * ratio);
    // Right end of Text1 (x 1560 + 2895 twips, y 1560 + 375 / 2): the accepted colour.
    const QPoint inside((1560 + 2895) / 15 - 5, (1560 + 187) / 15);
    QCOMPARE(image.pixelColor(inside * ratio), colourOf(Feedback::Accepted));

    // A path into a subdirectory that does not exist must make saveScreenshot return false.
    QVERIFY(!m_window->saveScreenshot(dir.filePath(QStringLiteral("missing/window.png"))));
}

// The real message box: modal, OK only, the application's name as title, the text as given.
void TestWindow::messageBox() {
    // Set before the box is shown because the box's title is expected to equal this name.
    QCoreApplication::setApplicationName(QStringLiteral("korvel-test"));
    MessageBoxService service(m_window.get());
    QString title, text;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    // service.show is expected to block in the box's modal loop. This queued call runs inside that
    // loop, records the box and clicks OK, which lets show return.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failing QVERIFY here only leaves the lambda. The box then stays open and the
        // comparisons below see empty values.
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        modal = box->isModal();
        box->button(QMessageBox::Ok)->click();
    });
    service.show(QStringLiteral("Port Parametre Hatası"));
    QCOMPARE(text, QStringLiteral("Port Parametre Hatası"));
    QCOMPARE(title, QStringLiteral("korvel-test"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
}

// QTEST_MAIN creates the QApplication the widgets need and runs every slot of TestWindow.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
