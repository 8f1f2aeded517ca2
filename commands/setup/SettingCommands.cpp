#include "commands/setup/SettingCommands.h"

#include "commands/core/CommandTable.h"

namespace korvel::commands::setup {

namespace {

// One setting: the button, its code, the control it reads and paints, and how it is encoded.
CommandSpec setting(const char* button, quint8 code, const char* control, Encoding encoding,
                    char acceptedTag = 'o') {
    return {.button = button,
            .code = code,
            .fields = {{control, encoding}},
            .painted = {control},
            .acceptedTag = acceptedTag};
}

const std::vector<CommandSpec>& settingCommands() {
    using enum Encoding;
    static const std::vector<CommandSpec> table = {
        setting("Command7", 18, "Text4", AddressByte),        // "Adres yaz"
        setting("Command8", 19, "Combo2", ListPosition1),     // "Baud Yaz"
        setting("Command9", 12, "Combo3", ListPosition0),     // "Röle Süresi yaz"
        setting("Command10", 13, "Combo4", ListPosition1),    // "Cihaz Yönü Yaz"
        setting("Command11", 14, "Combo5", ListPosition1),    // "Logo Göster"
        setting("Command18", 24, "Combo8", ListPosition1),    // "Çalışma Tipi Yaz"
        setting("Command25", 96, "Combo9", ListPosition1),    // "Cihaz Tipi Yaz"
        setting("Command28", 97, "Combo10", ListPosition1),   // "AntiPassBack"
        setting("Command31", 98, "Combo12", ListPosition1),   // "AnaKapı"
        setting("Command32", 99, "Combo11", ListPosition1),   // "Tuş Takımı"
        setting("Command39", 100, "Combo13", ListPosition0),  // "Zaman_Kontrol"
        setting("Command44", 200, "Text89", Text),            // "Zaman Yaz"
        setting("Command49", 101, "Combo14", ListPosition0),  // "Protokol"
        setting("Command50", 44, "Text94", Text),             // "RolekCekBırak"
        setting("Command53", 102, "Combo15", ListPosition0),  // "Debug Mode"
        setting("Command56", 103, "Combo16", ListPosition1),  // "Data Type"
        setting("Command57", 130, "Text98", Text, 'C'),       // "Kanal Seç"
        setting("Command58", 104, "Text99", Text),            // "Aç_kapa"
        setting("Command59", 105, "Text100", Text),           // "kod varyok"
        // "Neden_Write": two fields back to back, its own error texts, ResultText left alone.
        {.button = "Command51",
         .code = 227,
         .fields = {{"Text95"}, {"Text96"}},
         .painted = {"Text95", "Text96"},
         .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
    };
    return table;
}

}  // namespace

void installSettingCommands(Context& ctx, Binder& binder) {
    bindCommands(ctx, binder, settingCommands());
}

}  // namespace korvel::commands::setup
