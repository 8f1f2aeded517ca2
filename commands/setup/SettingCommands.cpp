/*
 * Builds the table of setting commands: one CommandSpec per button, pairing a caption and a
 * request name with the controls the command reads and the ones it paints. Nineteen rows come from
 * setting(), which reads and paints a single control. The Command51 row spells out two fields and
 * its own error texts. The vector is built on the first call and returned by reference after that.
 */
#include "commands/setup/SettingCommands.h"

#include "commands/core/CommandTable.h"

namespace korvel::commands::setup {

namespace {

// One setting: the button, its caption, its request, and the control it reads and paints.
CommandSpec setting(console::ControlName button, const char16_t* caption, const char* request,
                    console::ControlName control) {
    // Designated initializers must follow CommandSpec's member order, and any member not named
    // here keeps its default member initializer.
    return {.button = button,
            .caption = caption,
            .request = request,
            .controls = {control},
            .painted = {control}};
}

}  // namespace

const std::vector<CommandSpec>& settingRows() {
    // Function-local static, initialized once on first call. Each string passed as a
    // console::ControlName goes through its consteval constructor, so a control name missing from
    // kControlNames stops the build.
    static const std::vector<CommandSpec> table = {
        setting("Command7", u"Adres yaz", "set-address", "Text4"),
        setting("Command8", u"Baud Yaz", "set-baud", "Combo2"),
        setting("Command9", u"Röle Süresi yaz", "set-relay-time", "Combo3"),
        setting("Command10", u"Cihaz Yönü Yaz", "set-direction", "Combo4"),
        setting("Command11", u"Logo Göster", "set-logo", "Combo5"),
        setting("Command18", u"Çalışma Tipi Yaz", "set-working-type", "Combo8"),
        setting("Command25", u"Cihaz Tipi Yaz", "set-device-type", "Combo9"),
        setting("Command28", u"AntiPassBack", "set-anti-passback", "Combo10"),
        setting("Command31", u"AnaKapı", "set-main-door", "Combo12"),
        setting("Command32", u"Tuş Takımı", "set-keypad", "Combo11"),
        setting("Command39", u"Zaman_Kontrol", "set-time-control", "Combo13"),
        setting("Command44", u"Zaman Yaz", "set-time", "Text89"),
        setting("Command49", u"Protokol", "set-protocol", "Combo14"),
        setting("Command50", u"RolekCekBırak", "set-relay-pull", "Text94"),
        setting("Command53", u"Debug Mode", "set-debug-mode", "Combo15"),
        setting("Command56", u"Data Type", "set-data-type", "Combo16"),
        setting("Command57", u"Kanal Seç", "select-channel", "Text98"),
        setting("Command58", u"Aç_kapa", "set-open-close", "Text99"),
        setting("Command59", u"kod varyok", "set-code-present", "Text100"),
        // Two fields back to back, its own error texts, ResultText left alone.
        {.button = "Command51",
         .caption = u"Neden_Write",
         .request = "set-reason",
         .controls = {"Text95", "Text96"},
         .painted = {"Text95", "Text96"},
         .errors = ErrorTexts::PortNotOpen},
    };
    // The table is never modified after it is built, so the returned reference stays valid for the
    // rest of the program.
    return table;
}

}  // namespace korvel::commands::setup
