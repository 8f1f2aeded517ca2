/*
 * Builds the whole window layout as one vector of ControlSpec rows. Each row holds a control's
 * kind, position and size in twips, caption or default text, length limit and, for lists, the
 * items and initial selection. Small factories fill the common fields and fix heights by kind, and
 * one add function per panel appends its rows in a fixed order. controlTable runs these once, then
 * marks which fields start light blue, and keeps the result in a static vector that findControl
 * searches by name. comboLoadOrder gives the separate order in which the lists are filled.
 */
#include "console/ControlTable.h"

#include "link/codec/LineSettings.h"

namespace korvel::console {

namespace {

// Default button width. Whatever their width, buttons always take kFieldHeight as their height.
constexpr int kButtonWidth = 1335;
// Height of ordinary text fields, and also of every button.
constexpr int kFieldHeight = 375;
// Not applied automatically: callers pass it as the height argument of text() for the strip's
// three fields and the fifteen message lines.
constexpr int kStripHeight = 285;  // fields of the link strip and the message lines
// combo() takes no height argument, so every combo box gets this one height.
constexpr int kComboHeight = 315;
// label() takes no height argument, so every label gets this one height.
constexpr int kLabelHeight = 240;

// Shared builder for every row. maxLength, items, selected and lightBlue keep ControlSpec's
// defaults here, and a wrapper or controlTable sets them afterwards where needed.
ControlSpec make(const char* name, ControlKind kind, int x, int y, int width, int height,
                 const QString& text = {}) {
    ControlSpec c;
    // Names are ASCII literals, so Latin-1 conversion yields them unchanged.
    c.name = QString::fromLatin1(name);
    c.kind = kind;
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    c.text = text;
    return c;
}

// Only the width varies between buttons: 1335 twips unless a caller passes another.
ControlSpec button(const char* name, int x, int y, const char16_t* caption,
                   int width = kButtonWidth) {
    // Captions are UTF-16 literals decoded with fromUtf16, so letters such as "ı" or "Ç" arrive
    // intact without depending on the narrow-string encoding.
    return make(name, ControlKind::Button, x, y, width, kFieldHeight, QString::fromUtf16(caption));
}

// A maxLength of 0 means no limit. The height is overridden only for the link strip and the
// message lines.
ControlSpec text(const char* name, int x, int y, int width, const char16_t* initial = u"",
                 int maxLength = 0, int height = kFieldHeight) {
    ControlSpec c = make(name, ControlKind::Text, x, y, width, height, QString::fromUtf16(initial));
    c.maxLength = maxLength;
    return c;
}

ControlSpec combo(const char* name, int x, int y, int width, const QStringList& items,
                  int selected) {
    // A combo box carries no text of its own. What it shows comes from items and selected.
    ControlSpec c = make(name, ControlKind::Combo, x, y, width, kComboHeight);
    c.items = items;
    // Index into items: for example, 4 picks the fifth entry.
    c.selected = selected;
    return c;
}

ControlSpec label(const char* name, int x, int y, int width, const char16_t* caption) {
    // A label holds a caption only, at the fixed label height.
    return make(name, ControlKind::Label, x, y, width, kLabelHeight, QString::fromUtf16(caption));
}

// Converts UTF-16 literals into a QStringList, keeping their order.
QStringList list(std::initializer_list<const char16_t*> items) {
    QStringList out;
    for (const char16_t* item : items) out << QString::fromUtf16(item);
    return out;
}

// "-15" .. "-1", "0", "+1" .. "+15": the clock calibration steps.
QStringList calibrationSteps() {
    // Produces 31 entries from -15 to +15. Only positive steps get an explicit "+", because
    // QString::number already writes the minus sign and leaves 0 bare. Since -15 is index 0, index
    // 15 is "0".
    QStringList out;
    for (int step = -15; step <= 15; ++step)
        out << (step > 0 ? QStringLiteral("+%1").arg(step) : QString::number(step));
    return out;
}

QStringList comPorts() {
    QStringList out;
    // Com1 to Com10. Combo1 selects index 4, so it starts on Com5.
    for (int port = 1; port <= 10; ++port) out << QStringLiteral("Com%1").arg(port);
    return out;
}

const QStringList& baudRates() {
    // The lambda runs only on first use and keeps terminalSpeeds()'s order. Combo7 and Combo2 both
    // take this one list and both select index 4.
    static const QStringList rates = [] {
        QStringList texts;
        for (int speed : link::terminalSpeeds()) texts << QString::number(speed);
        return texts;
    }();
    return rates;
}

// Panel A, the link strip, and the two standalone controls (Combo1, the tick display Text31).
void addLinkStrip(std::vector<ControlSpec>& t) {
    // Labels sit at y 240, each at the same x and width as the field or list under it at y 480.
    t.push_back(label("LabelTimeout", 120, 240, 705, u"Timeout"));
    t.push_back(label("LabelAdres", 840, 240, 705, u"Adres"));
    t.push_back(label("LabelComPort", 1560, 240, 1305, u"Com Port"));
    t.push_back(label("LabelBaudrate", 2880, 240, 1215, u"Baudrate"));
    // Text27 has no length limit, while Text3 and Text66 take at most 3 characters. All three use
    // the shorter strip height.
    t.push_back(text("Text27", 120, 480, 615, u"1000", 0, kStripHeight));
    t.push_back(text("Text3", 840, 480, 615, u"150", 3, kStripHeight));
    t.push_back(text("Text66", 1560, 480, 615, u"5", 3, kStripHeight));
    t.push_back(combo("Combo7", 2880, 480, 1215, baudRates(), 4));
    // The three strip buttons sit at y 120, right of the lists, each sized to its caption rather
    // than the default width.
    t.push_back(button("Command3", 4200, 120, u"Port Ac", 855));
    t.push_back(button("Command4", 5160, 120, u"Port Kapa", 975));
    t.push_back(button("Command17", 6360, 120, u"Çıkış", 1215));
    // Combo1 stands far right at y 0, and Text31 at y 8880. They are added here, but they are
    // placed apart from the strip.
    t.push_back(combo("Combo1", 12480, 0, 1095, comPorts(), 4));
    t.push_back(text("Text31", 7080, 8880, 1575, u"", 14));
}

// Panel B, terminal commands, and panel C, the fifteen message lines beside its last rows.
void addTerminalCommands(std::vector<ControlSpec>& t) {
    // bx is the button column; fx and fw are the x and usual width of the field to each button's
    // right.
    constexpr int bx = 120, fx = 1560, fw = 2895;
    // Rows step 480 twips from y 1080, and the gap shrinks to 360 around Command50 and the last
    // two buttons. Command2 and Command12 have no field beside them.
    t.push_back(button("Command40", bx, 1080, u"Ara"));
    t.push_back(text("Text59", fx, 1080, 1215, u"5", 3));
    t.push_back(text("Text60", 3480, 1080, 975, u"254", 3));
    t.push_back(button("Command5", bx, 1560, u"Kontrol"));
    t.push_back(text("Text1", fx, 1560, fw));
    t.push_back(button("Command6", bx, 2040, u"Kart Oku"));
    t.push_back(text("Text2", fx, 2040, fw));
    t.push_back(button("Command14", bx, 2520, u"Kart İşlem Yap"));
    t.push_back(text("Text6", fx, 2520, fw, u"+08304525112006DENEME ADSOY"));
    t.push_back(button("Command13", bx, 3000, u"Tarih Saat Yaz"));
    // The default holds exactly 14 digits, the field's limit.
    t.push_back(text("Text5", fx, 3000, fw, u"10304501280812", 14));
    t.push_back(button("Command15", bx, 3480, u"Tarih Saat Oku"));
    t.push_back(text("Text7", fx, 3480, 3015));
    t.push_back(button("Command7", bx, 3960, u"Adres yaz"));
    t.push_back(text("Text4", fx, 3960, fw, u"150", 3));
    t.push_back(button("Command20", bx, 4440, u"Kod Oku"));
    // Text28, Text29 and Text30 share the Kod Oku row, each narrower than fw and each limited to
    // 14 characters.
    t.push_back(text("Text28", fx, 4440, 975, u"", 14));
    t.push_back(text("Text29", 2640, 4440, 855, u"", 14));
    t.push_back(text("Text30", 3600, 4440, 855, u"", 14));
    t.push_back(button("Command50", bx, 4800, u"RolekCekBırak"));
    t.push_back(text("Text94", fx, 4800, fw, u"0", 4));
    t.push_back(button("Command1", bx, 5280, u"Online Start"));
    t.push_back(text("Text8", fx, 5280, fw));
    t.push_back(button("Command2", bx, 5640, u"Online Stop"));
    // Command12 is the "Paremetre Yaz" button that MessageLines ties to the fifteen lines laid out
    // next.
    t.push_back(button("Command12", bx, 6000, u"Paremetre Yaz"));

    // Three columns of five lines; the defaults put a greeting on the fourth line of each.
    const char16_t* defaults[15] = {u"", u"GEÇİŞ ONAYLANDI.", u"", u"HOŞGELDİNİZ...", u"",
                                    u"", u"GEÇİŞ ONAYLANDI.", u"", u"GÜLE GÜLE...",   u"",
                                    u"", u"GEÇİŞ ONAYLANDI.", u"", u"İYİ GÜNLER...",  u""};
    // The x of each five-line column.
    const int columns[3] = {1560, 3720, 5880};
    for (int line = 0; line < 15; ++line) {
        // Built as a QByteArray so constData() supplies the const char* that text() takes. It
        // lives until the end of this iteration, which covers the call.
        const QByteArray name = "Text" + QByteArray::number(11 + line);
        // Line k (0..14) becomes Text(11+k), in column k / 5 at y 5640 + 240 * (k % 5): for
        // example, k = 7 gives Text18 at x 3720, y 6120. The 21-character limit equals
        // MessageLines::kMaxLength.
        t.push_back(text(name.constData(), columns[line / 5], 5640 + 240 * (line % 5), 2055,
                         defaults[line], 21, kStripHeight));
    }
}

// Panel D: one setting per row, button and list.
void addTerminalSettings(std::vector<ControlSpec>& t) {
    // One row of panel D: a button with its caption beside a combo box, its items and the index
    // selected at load.
    struct Row {
        const char* button;
        const char16_t* caption;
        const char* combo;
        QStringList items;
        int selected;
    };
    // Rows are in on-screen order, which does not follow button numbering. For example, Command16
    // with Combo6, starting at index 15 (the "0" step), comes before Command10.
    const Row rows[] = {
        {"Command8", u"Baud Yaz", "Combo2", baudRates(), 4},
        {"Command9", u"Röle Süresi yaz", "Combo3",
         list({u"0.5 sn", u"1 sn", u"2 sn", u"3 sn", u"4 sn", u"5 sn", u"6 sn", u"7 sn", u"8 sn",
               u"9 sn"}),
         0},
        {"Command11", u"Logo Göster", "Combo5",
         list({u"Logo1", u"Logo2", u"Logo3", u"Logo4", u"Logo5", u"Logo6", u"Logo7", u"Logo8"}), 0},
        {"Command16", u"Saat Kalibrasyon", "Combo6", calibrationSteps(), 15},
        {"Command10", u"Cihaz Yönü Yaz", "Combo4", list({u"Giriş", u"Çıkış", u"Giriş/Çıkış"}), 0},
        {"Command18", u"Çalışma Tipi Yaz", "Combo8", list({u"Online", u"Offline", u"On_Off"}), 0},
        {"Command25", u"Cihaz Tipi Yaz", "Combo9",
         list({u"GKS", u"YKS", u"PDKS", u"OTKP", u"STAL", u"MKOY", u"AGKS", u"PKS", u"SKR"}), 0},
        {"Command28", u"AntiPassBack", "Combo10", list({u"Kapalı", u"Genel", u"Yerel"}), 0},
        {"Command31", u"AnaKapı", "Combo12", list({u"Hayır", u"Evet"}), 0},
        {"Command32", u"Tuş Takımı", "Combo11", list({u"Yok", u"Var"}), 0},
        {"Command39", u"Zaman_Kontrol", "Combo13", list({u"Yok", u"Var"}), 0},
        {"Command49", u"Protokol", "Combo14", list({u"Client", u"Server"}), 0},
        {"Command53", u"Debug Mode", "Combo15", list({u"Normal", u"Debug"}), 0},
        {"Command56", u"Data Type", "Combo16", list({u"8 Hex", u"10 Dec", u"8 Dec", u"10 Hex"}), 0},
    };
    // Fourteen rows from y 600 in 360-twip steps, so the last sits at y 5280. Buttons are at x
    // 4560, and lists 1575 wide at x 6000.
    int y = 600;
    for (const Row& row : rows) {
        t.push_back(button(row.button, 4560, y, row.caption));
        t.push_back(combo(row.combo, 6000, y, 1575, row.items, row.selected));
        y += 360;
    }
}

// Panel E, card memory: the login and key rows, then the block and value rows under the
// "Sektör", "Blok" and "Key" columns, each followed by its wide data field.
void addCardMemory(std::vector<ControlSpec>& t) {
    // Shared x positions: sector, block and key match the column labels below, and data is where
    // each row's wide field begins.
    constexpr int bx = 7800, sector = 9240, block = 9840, key = 10320, data = 10680;
    t.push_back(button("Command21", bx, 120, u"Select"));
    t.push_back(text("Text32", sector, 120, 1935));
    t.push_back(button("Command22", bx, 600, u"Login"));
    // Key fields (here, Text71, Text90, Text69, Text85, Text84) start empty: their texts come
    // from the settings file read at start (app/KeySettings).
    t.push_back(text("Text37", sector, 600, 375, u""));
    t.push_back(text("Text34", 9720, 600, 1455, u""));
    t.push_back(text("Text64", 11280, 600, 975, u"77887EDE"));
    t.push_back(button("Command54", bx, 1320, u"WriteKeys"));
    t.push_back(text("Text70", sector, 1320, 375, u"1A"));
    t.push_back(text("Text71", 9720, 1320, 1455, u""));
    t.push_back(label("Label5", sector, 1680, 585, u"Sektör"));
    t.push_back(label("Label6", block, 1680, 465, u"Blok"));
    t.push_back(label("Label7", key, 1680, 345, u"Key"));

    // fields names the sector, block, key and data fields of one row in that order; data and
    // dataWidth give only the last field's default and width.
    struct Row {
        const char* button;
        const char16_t* caption;
        const char* fields[4];  // sector, block, key, data
        const char16_t* data;
        int dataWidth;
    };
    const Row rows[] = {
        {"Command24",
         u"Write Data Hex",
         {"Text72", "Text39", "Text73", "Text36"},
         u"25056843458180005568848994875931",
         3615},
        {"Command23", u"Read Data Hex", {"Text38", "Text74", "Text75", "Text35"}, u"", 3615},
        {"Command37", u"Dec Value", {"Text56", "Text76", "Text77", "Text55"}, u"00000001", 1215},
        {"Command38", u"Inc Value", {"Text58", "Text78", "Text79", "Text57"}, u"00000001", 1215},
        {"Command27", u"Write Value", {"Text44", "Text80", "Text81", "Text45"}, u"00000000", 1215},
        {"Command26", u"Read Value", {"Text41", "Text82", "Text83", "Text42"}, u"", 1215},
    };
    // Six rows from y 1920 in 360-twip steps end at y 3720, just under the Label5..Label7 headers
    // at y 1680.
    int y = 1920;
    for (const Row& row : rows) {
        t.push_back(button(row.button, bx, y, row.caption));
        // The sector, block and key fields are each 255 twips wide, start at "0" and have no
        // length limit.
        t.push_back(text(row.fields[0], sector, y, 255, u"0"));
        t.push_back(text(row.fields[1], block, y, 255, u"0"));
        t.push_back(text(row.fields[2], key, y, 255, u"0"));
        t.push_back(text(row.fields[3], data, y, row.dataWidth, row.data));
        y += 360;
    }

    // Continues at y 4200, below the last memory row.
    t.push_back(button("Command45", bx, 4200, u"Key_Write"));
    t.push_back(text("Text91", sector, 4200, 255, u"B"));
    t.push_back(text("Text90", 9720, 4200, 1455, u""));
    // The wide button starts further left so that its sector and block fields stay close.
    t.push_back(button("Command46", 7680, 4680, u"Write_Sektor_Blok", 1695));
    t.push_back(text("Text93", 9480, 4680, 255, u"1"));
    t.push_back(text("Text92", block, 4680, 255, u"0"));
}

// Panels F and G: further settings and the meal list, fields under their column labels.
void addSettingsAndMeals(std::vector<ControlSpec>& t) {
    // Text95 and Text96 are the two fields the Command51 setting reads and paints, limited to 2
    // and 21 characters.
    t.push_back(button("Command51", 8280, 5400, u"Neden_Write"));
    t.push_back(text("Text95", 9600, 5400, 375, u"01", 2));
    t.push_back(text("Text96", 10080, 5400, 2055, u"Vizite", 21));
    t.push_back(button("Command44", 8280, 5880, u"Zaman Yaz"));
    // The default fills all four characters allowed.
    t.push_back(text("Text89", 9600, 5880, 615, u"003C", 4));
    t.push_back(label("LabelKanalSektor", 10320, 6120, 705, u"Sektor"));
    t.push_back(label("LabelKanalBlok", 11040, 6120, 705, u"Blok"));
    t.push_back(button("Command57", 8280, 6240, u"Kanal Seç"));
    t.push_back(text("Text98", 9600, 6240, 375, u"C1", 2));

    // Meal labels at y 6720 share their x with the Command19 fields below them at y 6960.
    t.push_back(label("LabelMealTip", 9720, 6720, 345, u"Tip"));
    t.push_back(label("LabelMealGun", 10080, 6720, 345, u"Gün"));
    t.push_back(label("LabelMealOgun", 10440, 6720, 465, u"Öğün"));
    t.push_back(label("LabelMealVar", 10920, 6720, 345, u"Var"));
    t.push_back(label("LabelMealSaatler", 11280, 6720, 945, u"Saatler"));
    t.push_back(label("LabelMealHak", 12240, 6720, 615, u"Hak"));
    t.push_back(button("Command19", 8160, 6960, u"Yemek Liste Yaz", 1455));
    t.push_back(text("Text9", 9720, 6960, 315, u"01", 2));
    t.push_back(text("Text10", 10080, 6960, 315, u"01", 2));
    t.push_back(text("Text26", 10440, 6960, 375, u"01", 2));
    t.push_back(text("Text33", 10920, 6960, 315, u"01", 2));
    t.push_back(text("Text40", 11280, 6960, 945, u"12001330", 8));
    t.push_back(text("Text43", 12240, 6960, 375, u"01", 2));
    // The read row takes only the first three inputs; Text68 receives the answer, with up to 50
    // characters.
    t.push_back(button("Command41", 8160, 7440, u"Yemek Liste Oku", 1455));
    t.push_back(text("Text47", 9720, 7440, 315, u"01", 2));
    t.push_back(text("Text65", 10080, 7440, 315, u"01", 2));
    t.push_back(text("Text67", 10440, 7440, 375, u"01", 2));
    // The result spans the "Var", "Saatler" and "Hak" columns.
    t.push_back(text("Text68", 10920, 7440, 1695, u"", 50));
}

// Panel H: card list, logs and keys, with the two short rows beside it.
void addCardList(std::vector<ControlSpec>& t) {
    // bx and fx are the button and field columns of panel H. Rows are 360 twips apart, except the
    // 480-twip gap after SendOk, which has no field.
    constexpr int bx = 720, fx = 2160;
    t.push_back(button("Command42", bx, 6960, u"Key Yaz"));
    t.push_back(text("Text69", fx, 6960, 2535, u"", 14));
    t.push_back(button("Command43", bx, 7320, u"Sector block Yaz"));
    t.push_back(text("Text88", fx, 7320, 2535, u"90", 14));
    t.push_back(button("Command52", bx, 7680, u"SendOk"));
    t.push_back(button("Command36", bx, 8160, u"Kart Id Sil"));
    t.push_back(text("Text54", fx, 8160, 3375, u"6ACB68E600000000", 16));
    t.push_back(button("Command30", bx, 8520, u"Tüm Kart Sil"));
    t.push_back(text("Text50", fx, 8520, 3375));
    t.push_back(button("Command33", bx, 8880, u"Tüm Log Sil"));
    t.push_back(text("Text51", fx, 8880, 3375));
    t.push_back(button("Command34", bx, 9240, u"Log Sayı Oku"));
    t.push_back(text("Text52", fx, 9240, 3375));
    t.push_back(button("Command35", bx, 9600, u"Kart Sayı Oku"));
    t.push_back(text("Text53", fx, 9600, 3375));
    // These two rows sit to the right at x 4800, on the same y as Key Yaz and Sector block Yaz.
    t.push_back(button("Command58", 4800, 6960, u"Aç_kapa"));
    t.push_back(text("Text99", 6120, 6960, 1455, u"1", 2));
    t.push_back(button("Command59", 4800, 7320, u"kod varyok"));
    t.push_back(text("Text100", 6120, 7320, 1455, u"1", 2));
}

// Panels I, J and K: the card record, the second key pair and the card text rows.
void addCardRecordAndKeys(std::vector<ControlSpec>& t) {
    // Column labels at y 7920, each at the same x as the Command29 field beneath it at y 8160.
    t.push_back(label("LabelCardId", 8640, 7920, 945, u"Kart ID"));
    t.push_back(label("LabelCardTip", 9600, 7920, 345, u"Tip"));
    t.push_back(label("LabelCardSkt", 9960, 7920, 705, u"S.K.T."));
    t.push_back(label("LabelCardAsn", 10680, 7920, 1065, u"ASN"));
    t.push_back(label("LabelCardName", 11760, 7920, 1215, u"Ad Soyad"));
    t.push_back(button("Command29", 6240, 8160, u"Kart Id Yaz"));
    t.push_back(text("Text49", 7680, 8160, 1815, u"6ACB68E6", 16));
    t.push_back(text("Text86", 9600, 8160, 315, u"01", 2));
    t.push_back(text("Text46", 9960, 8160, 675, u"311215", 21));
    t.push_back(text("Text97", 10680, 8160, 975, u"80000000", 21));
    t.push_back(text("Text87", 11760, 8160, 2055, u"DENEME ADSOY", 21));

    // Text85 and Text84 stack 360 twips apart beside a single WriteKeys button, both 3255 wide and
    // empty by default.
    t.push_back(button("Command55", 9000, 8760, u"WriteKeys"));
    t.push_back(text("Text85", 10560, 8760, 3255, u""));
    t.push_back(text("Text84", 10560, 9120, 3255, u""));

    // Each string row pairs a narrow field at x 9240 with a 3615-wide data field at x 9600.
    t.push_back(button("Command47", 7800, 10560, u"Read Data Str"));
    t.push_back(text("Text48", 9240, 10560, 375, u"0"));
    t.push_back(text("Text61", 9600, 10560, 3615));
    t.push_back(button("Command48", 7800, 10920, u"Write Data Str"));
    t.push_back(text("Text62", 9240, 10920, 375, u"0"));
    t.push_back(text("Text63", 9600, 10920, 3615, u"VUR   RUZADARIZO"));
}

}  // namespace

const std::vector<ControlSpec>& controlTable() {
    // The panels' call order fixes the row order of the table, and therefore the order in which
    // findControl scans it.
    static const std::vector<ControlSpec> table = [] {
        std::vector<ControlSpec> t;
        addLinkStrip(t);
        addTerminalCommands(t);
        addTerminalSettings(t);
        addCardMemory(t);
        addSettingsAndMeals(t);
        addCardList(t);
        addCardRecordAndKeys(t);
        // Every field and list starts light blue except these, which keep the system colour.
        const QStringList systemColour = {QStringLiteral("Text27"), QStringLiteral("Text3"),
                                          QStringLiteral("Text66"), QStringLiteral("Combo7"),
                                          QStringLiteral("Text59"), QStringLiteral("Text60"),
                                          QStringLiteral("Combo1")};
        // Set once after all panels, so no factory has to know about colours. Buttons and labels
        // never turn light blue.
        for (ControlSpec& c : t) {
            const bool field = c.kind == ControlKind::Text || c.kind == ControlKind::Combo;
            // For example, Text4 gets true, while Text3 (listed) and Command7 (a button) get
            // false.
            c.lightBlue = field && !systemColour.contains(c.name);
        }
        return t;
    }();
    return table;
}

// A linear scan in table order, where the first row with the name wins; an unknown name returns
// nullptr. The pointer stays valid because the static table is never changed after it is built.
const ControlSpec* findControl(const QString& name) {
    for (const ControlSpec& c : controlTable())
        if (c.name == name) return &c;
    return nullptr;
}

// Sixteen combo names. Combo1 and Combo7 come first, then Combo2 upward, except that Combo12 is
// listed before Combo11.
const QStringList& comboLoadOrder() {
    static const QStringList order = {
        QStringLiteral("Combo1"),  QStringLiteral("Combo7"),  QStringLiteral("Combo2"),
        QStringLiteral("Combo3"),  QStringLiteral("Combo4"),  QStringLiteral("Combo5"),
        QStringLiteral("Combo6"),  QStringLiteral("Combo8"),  QStringLiteral("Combo9"),
        QStringLiteral("Combo10"), QStringLiteral("Combo12"), QStringLiteral("Combo11"),
        QStringLiteral("Combo13"), QStringLiteral("Combo14"), QStringLiteral("Combo15"),
        QStringLiteral("Combo16")};
    return order;
}

}  // namespace korvel::console
